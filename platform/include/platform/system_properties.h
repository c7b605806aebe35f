// System properties (the C library on a device, libsystemproperties.so on a
// workstation).
#ifndef LUMORA_PLATFORM_SYSTEM_PROPERTIES_H
#define LUMORA_PLATFORM_SYSTEM_PROPERTIES_H

extern "C" {
int __system_property_get(const char* name, char* value);
int __system_property_set(const char* name, const char* value);
}

#endif  // LUMORA_PLATFORM_SYSTEM_PROPERTIES_H
