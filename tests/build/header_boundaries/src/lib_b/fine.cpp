#include <lib_a/hidden.h>

#include "lib_a/open.h"
#include "other/any.h"
