// A real module that goes wrong on request. The method's number says how; none has arguments.
#pragma once

enum FaultyMethod {
  kWriteInLeaf,
  kWriteInFrame,
  kSmashFramePointer,
  kOverflowStack,
  kBadMemset,
  kBadFormatArgument,
  kCallNowhere,
  kDivideByZero,
  kTrap,
  kFreeTwice,
  kAbort,
  kFailAssertion,
  kOverrunLocal,
  kFatalExit,
  kFaultOnManyThreads,
  kFaultWhenUnloaded,  // returns
  kSleepForEver,
  kAbortOnManyThreads,
};

// Where its bad accesses go: a member of a structure at NULL.
#define FAULTY_ADDRESS 0x18
