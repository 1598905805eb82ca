// What stands in for Kavo's driver entries, for the shell's objects and for modules alike.
#pragma once

#include "kavo/oxi.h"

extern "C" {

decltype(kavo_oxi_ohi3) __wrap_kavo_oxi_ohi3;
decltype(kavo_oxi_ohi4) __wrap_kavo_oxi_ohi4;
decltype(kavo_oxi_ohi5) __wrap_kavo_oxi_ohi5;
decltype(kavo_oxi_ohi6) __wrap_kavo_oxi_ohi6;
decltype(kavo_oxi_ohi7) __wrap_kavo_oxi_ohi7;
decltype(kavo_oxi_ohi8) __wrap_kavo_oxi_ohi8;
decltype(kavo_oxi_ohi9) __wrap_kavo_oxi_ohi9;
decltype(kavo_oxi_ohi10) __wrap_kavo_oxi_ohi10;
decltype(kavo_oxi_ohi11) __wrap_kavo_oxi_ohi11;
decltype(kavo_oxi_ohi12) __wrap_kavo_oxi_ohi12;
decltype(kavo_oxi_close) __wrap_kavo_oxi_close;
}
