// Export macro of the host stand-ins' control interfaces.
#ifndef LUMORA_HOST_EXPORT_H
#define LUMORA_HOST_EXPORT_H

#define LUMORA_HOST_API __attribute__((visibility("default")))

#endif  // LUMORA_HOST_EXPORT_H
