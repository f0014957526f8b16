// <sys/qos.h> as on macOS 10.10 and later: the quality-of-service classes. Checked against
// librust-libc-dev, libc-0.2.139/src/unix/bsd/apple/mod.rs (qos_class_t, a 32-bit unsigned
// enumeration, and its values).
#ifndef PELORA_OVERLAY_SYS_QOS_H
#define PELORA_OVERLAY_SYS_QOS_H
typedef unsigned int qos_class_t;
#define QOS_CLASS_USER_INTERACTIVE 0x21u
#define QOS_CLASS_USER_INITIATED 0x19u
#define QOS_CLASS_DEFAULT 0x15u
#define QOS_CLASS_UTILITY 0x11u
#define QOS_CLASS_BACKGROUND 0x09u
#define QOS_CLASS_UNSPECIFIED 0x00u
#endif
