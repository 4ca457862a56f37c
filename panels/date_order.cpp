#include "panels/date_order.h"

int DateOrder = 0;
char DateFormat[15] = "%02d-%02d-%02d";
