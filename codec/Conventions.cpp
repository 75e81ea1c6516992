#include "Conventions.h"
