#pragma once
#include "lib_a/hidden.h"
