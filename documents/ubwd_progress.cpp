#include "documents/ubwd_progress.h"
