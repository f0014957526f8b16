// Stand-in for compiling ImGui's macOS backend against GNUstep (see ../README.md): the virtual
// key codes of Apple's HIToolbox/Events.h that the backend names.
#pragma once

enum {
    kVK_ANSI_A = 0x00,
    kVK_ANSI_Z = 0x06,
    kVK_ANSI_X = 0x07,
    kVK_ANSI_C = 0x08,
    kVK_ANSI_V = 0x09,
    kVK_ANSI_Y = 0x10,
    kVK_Return = 0x24,
    kVK_Tab = 0x30,
    kVK_Space = 0x31,
    kVK_Delete = 0x33,
    kVK_Escape = 0x35,
    kVK_Command = 0x37,
    kVK_Shift = 0x38,
    kVK_Option = 0x3A,
    kVK_Control = 0x3B,
    kVK_ANSI_KeypadEnter = 0x4C,
    kVK_F13 = 0x69,
    kVK_Home = 0x73,
    kVK_PageUp = 0x74,
    kVK_ForwardDelete = 0x75,
    kVK_End = 0x77,
    kVK_PageDown = 0x79,
    kVK_LeftArrow = 0x7B,
    kVK_RightArrow = 0x7C,
    kVK_DownArrow = 0x7D,
    kVK_UpArrow = 0x7E,
};
