// Stand-in for compiling ImGui's macOS backend against GNUstep (see ../README.md): the game
// controller classes and properties the backend names. Only GCController is defined
// (gnustep_stand_ins.mm); the backend never reaches the others while gamepad navigation is off.
#pragma once

#import <Foundation/Foundation.h>

@interface GCControllerButtonInput : NSObject
@property(readonly) BOOL isPressed;
@property(readonly) float value;
@end

@interface GCControllerDirectionPad : NSObject
@property(readonly) GCControllerButtonInput* left;
@property(readonly) GCControllerButtonInput* right;
@property(readonly) GCControllerButtonInput* up;
@property(readonly) GCControllerButtonInput* down;
@end

@interface GCExtendedGamepad : NSObject
@property(readonly) GCControllerButtonInput *buttonA, *buttonB, *buttonX, *buttonY;
@property(readonly) GCControllerButtonInput *leftShoulder, *rightShoulder;
@property(readonly) GCControllerButtonInput *leftTrigger, *rightTrigger;
@property(readonly) GCControllerDirectionPad *dpad, *leftThumbstick;
@end

@interface GCController : NSObject
@property(class, readonly) GCController* current;
@property(class, readonly) NSArray* controllers;
@property(readonly) GCExtendedGamepad* extendedGamepad;
@end
