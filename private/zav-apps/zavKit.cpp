/* Error-message holder: one heap copy of the current message, or null; and
 * the host's answer to whether a run must stop. */
#include "zavKit.h"

#include <cstdlib>
#include <cstring>

static char *errorMessage = nullptr;
static ZavStopQuery stopQuery = nullptr;

void zavError(const char *err)
{
    size_t n = std::strlen(err) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, err, n);
    clearError();
    errorMessage = copy;
}

const char *zavErrorMessage(void)
{
    return errorMessage;
}

void clearError(void)
{
    std::free(errorMessage);
    errorMessage = nullptr;
}

void zavOnStopQuery(ZavStopQuery query)
{
    stopQuery = query;
}

const char *zavStopRequested(void)
{
    return stopQuery != nullptr ? stopQuery() : nullptr;
}
