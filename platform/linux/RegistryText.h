#pragma once
#include <string>
#include <vector>

#include "platform/RegistryStore.h"

// The REGEDIT4 text of a key's file (ParseRegistryText and
// FormatRegistryText in platform/RegistryStore.h), and the value list both
// it and the key work on. Pure text: no file is touched here.
namespace platform::regtext {

// Value names compare as the registry's do: without regard to case.
bool SameName(const std::string& a, const std::string& b);
// The value named `name`, or null.
RegistryValue* Find(std::vector<RegistryValue>& values, const std::string& name);
// Sets a value: a new one goes last, an old one keeps its place and the
// spelling of its name.
void Put(std::vector<RegistryValue>& values, RegistryValue value);

}  // namespace platform::regtext
