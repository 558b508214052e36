#pragma once

// JSONValue is the product's one JSON type, below every library that uses it; code still
// including it from here gets it from there. Include "Runtime/JSONValue.h".
#include "Runtime/JSONValue.h"
