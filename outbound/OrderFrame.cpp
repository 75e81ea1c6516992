#include "OrderFrame.h"
