#include "ApplyTarget.h"
