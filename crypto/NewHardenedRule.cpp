// Today's cost with a fresh salt, in an object of its own: the command-line
// tests that run in one process put a cheap cost in its place
// (CheapHardening.cpp), so that a journal hardened there is keyed in
// milliseconds; the programs and their own tests keep this one.

#include "HardenedKey.h"

namespace velk {

HardenedKeyRule newHardenedKeyRule() { return {HARDENED_MEMORY_KIB, HARDENED_PASSES, HARDENED_LANES, newSalt()}; }

}  // namespace velk
