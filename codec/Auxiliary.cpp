#include "Auxiliary.h"
