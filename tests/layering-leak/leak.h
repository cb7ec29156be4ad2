// A stand-in chip that reaches up into the program: the layering check must reject this file.
#pragma once
#include "../../SOURCE/qivo.h"
