// <pthread/qos.h> as on macOS 10.10 and later: the calling thread's quality-of-service class.
// Checked against librust-libc-dev, libc-0.2.139/src/unix/bsd/apple/mod.rs
// (pthread_set_qos_class_self_np).
#ifndef PELORA_OVERLAY_PTHREAD_QOS_H
#define PELORA_OVERLAY_PTHREAD_QOS_H
#include <sys/qos.h>
#ifdef __cplusplus
extern "C" {
#endif
int pthread_set_qos_class_self_np(qos_class_t, int);
#ifdef __cplusplus
}
#endif
#endif
