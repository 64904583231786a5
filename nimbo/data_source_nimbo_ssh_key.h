// The nimbo_ssh_key data source (declared with the others in data_sources.h).
#pragma once

#include "nimbo/data_sources.h"
