#pragma once

// The record readers of JSONValue live beside it, below every library that uses them; code
// still including them from here gets them from there. Include "Runtime/JSONCoding.h".
#include "Runtime/JSONCoding.h"
