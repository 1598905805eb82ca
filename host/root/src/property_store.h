// Serves the device configuration's properties. They never change, so there is no lock.
#pragma once

#include "arguments.h"
#include "root/device_config.h"

namespace ravix::root {

class PropertyStore {
 public:
  explicit PropertyStore(const Properties& properties) : properties_(properties) {}

  int open(Words words) const;
  // Gives the type and the length, and a number's value.
  int describe(Words words) const;
  // Fills the buffer that the caller made for what describe() told it.
  int read(Words words) const;

 private:
  const Property* find(Words& words) const;

  const Properties& properties_;
};

}  // namespace ravix::root
