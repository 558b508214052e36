#pragma once

// The backends' failure lives with device management, below the model, so the debug-bridge tooling
// there can throw it too.
#include "DeviceManagement/BackendFailure.h"
