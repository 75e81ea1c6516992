#include "TNMUDP.h"
