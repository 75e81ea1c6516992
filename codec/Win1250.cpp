#include "Win1250.h"
