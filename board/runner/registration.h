// A unique name for a static registrar object in the file that declares it.
#pragma once

#define KESTREL_RUNNER_CONCAT2(a, b) a##b
#define KESTREL_RUNNER_CONCAT(a, b) KESTREL_RUNNER_CONCAT2(a, b)
#define KESTREL_RUNNER_UNIQUE(prefix) KESTREL_RUNNER_CONCAT(prefix, __COUNTER__)
