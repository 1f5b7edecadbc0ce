// newHardenedKeyRule() at the least cost Argon2 takes, for test programs
// that harden journals in their own process many times over: linked in, it
// takes the place of the library's (NewHardenedRule.cpp). Keys made by the
// rule a file names are made at that file's cost, as ever.

#include "crypto/HardenedKey.h"

namespace velk {

HardenedKeyRule newHardenedKeyRule() { return {64, 1, 2, newSalt()}; }

}  // namespace velk
