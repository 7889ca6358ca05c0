#include "lib_a/open.h"
#include <lib_a/hidden.h>
#include "other/any.h"
