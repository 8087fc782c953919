#pragma once

// Marks the C functions that a shared library of this system exports; every
// other symbol stays hidden.
#define KVR_EXPORT extern "C" __attribute__((visibility("default")))
