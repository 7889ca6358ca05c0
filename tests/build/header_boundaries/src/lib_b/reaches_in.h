#include "lib_a/open.h"
  #  include "lib_a/hidden.h"  // reached from outside
