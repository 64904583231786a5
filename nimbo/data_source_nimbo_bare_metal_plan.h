// The nimbo_bare_metal_plan data source (declared with the others in data_sources.h).
#pragma once

#include "nimbo/data_sources.h"
