#pragma once
// The whole family of the programs' own exceptions, for code that raises or catches several.

#include "shared/exception/HTTPCommunicationException.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/IllegalStateException.h"
#include "shared/exception/JSONErrorException.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/QuarnGatewayException.h"
#include "shared/exception/UnsupportedVersionException.h"
