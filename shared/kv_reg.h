#pragma once

#include "shared/kv_reg/foldertree.h"
#include "shared/kv_reg/housekeeping.h"
#include "shared/kv_reg/identity.h"
#include "shared/kv_reg/selectfolder.h"
#include "shared/kv_reg/settings.h"
