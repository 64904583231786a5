// The nimbo_user data source (declared with the others in data_sources.h).
#pragma once

#include "nimbo/data_sources.h"
