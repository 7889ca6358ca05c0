#include "lib_a/hidden.h"  // reached from outside
#include "lib_a/open.h"
