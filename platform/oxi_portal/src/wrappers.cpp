#include "oxi_portal/wrappers.h"

#include <initializer_list>

#include "oxi_portal/driver.h"

namespace {

using Word = kavo_word_t;

int route(int client, int handle, Word method, std::initializer_list<Word> words) {
  return ravix::u2g_invoke(client, handle, method, {words.begin(), words.size()});
}

}  // namespace

int __wrap_kavo_oxi_ohi3(int client, int handle, Word method) {
  return route(client, handle, method, {});
}

int __wrap_kavo_oxi_ohi4(int client, int handle, Word method, Word a) {
  return route(client, handle, method, {a});
}

int __wrap_kavo_oxi_ohi5(int client, int handle, Word method, Word a, Word b) {
  return route(client, handle, method, {a, b});
}

int __wrap_kavo_oxi_ohi6(int client, int handle, Word method, Word a, Word b, Word c) {
  return route(client, handle, method, {a, b, c});
}

int __wrap_kavo_oxi_ohi7(int client, int handle, Word method, Word a, Word b, Word c, Word d) {
  return route(client, handle, method, {a, b, c, d});
}

int __wrap_kavo_oxi_ohi8(int client, int handle, Word method, Word a, Word b, Word c, Word d,
                         Word e) {
  return route(client, handle, method, {a, b, c, d, e});
}

int __wrap_kavo_oxi_ohi9(int client, int handle, Word method, Word a, Word b, Word c, Word d,
                         Word e, Word f) {
  return route(client, handle, method, {a, b, c, d, e, f});
}

int __wrap_kavo_oxi_ohi10(int client, int handle, Word method, Word a, Word b, Word c, Word d,
                          Word e, Word f, Word g) {
  return route(client, handle, method, {a, b, c, d, e, f, g});
}

int __wrap_kavo_oxi_ohi11(int client, int handle, Word method, Word a, Word b, Word c, Word d,
                          Word e, Word f, Word g, Word h) {
  return route(client, handle, method, {a, b, c, d, e, f, g, h});
}

int __wrap_kavo_oxi_ohi12(int client, int handle, Word method, Word a, Word b, Word c, Word d,
                          Word e, Word f, Word g, Word h, Word i) {
  return route(client, handle, method, {a, b, c, d, e, f, g, h, i});
}

int __wrap_kavo_oxi_close(int handle) {
  return __wrap_kavo_oxi_ohi4(0, handle, KAVO_OXI_METHOD_CLOSE, static_cast<Word>(handle));
}
