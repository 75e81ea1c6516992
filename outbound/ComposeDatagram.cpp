#include "ComposeDatagram.h"
