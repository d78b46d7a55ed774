#include "xindex_helpers.h"
