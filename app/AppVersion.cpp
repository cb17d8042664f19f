#include "app/AppVersion.h"

char g_szAppVersion[16] = {};
