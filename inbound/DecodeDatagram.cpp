#include "DecodeDatagram.h"
