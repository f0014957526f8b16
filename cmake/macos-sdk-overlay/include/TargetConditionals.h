// Which Apple platform the code is compiled for, as Dear ImGui asks it: this overlay serves
// macOS targets only, so macOS is on and the others are off.
#ifndef PELORA_OVERLAY_TARGETCONDITIONALS_H
#define PELORA_OVERLAY_TARGETCONDITIONALS_H
#define TARGET_OS_MAC 1
#define TARGET_OS_OSX 1
#define TARGET_OS_IPHONE 0
#define TARGET_OS_IOS 0
#define TARGET_OS_TV 0
#define TARGET_OS_WATCH 0
#define TARGET_OS_SIMULATOR 0
#endif
