// Foo.h: a header whose class section pelmoric maintains.
#pragma once

