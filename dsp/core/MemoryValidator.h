#pragma once
// The validity query that the DSP memory keeps a reference to. The board's DSP
// holder derives from the default validator and passes itself to the memory;
// nothing asks the query today, so the default simply says yes. Stateless, any
// thread.

#include "dsp/core/Types.h"

namespace dsp56k
{
	class IMemoryValidator
	{
	public:
		virtual ~IMemoryValidator() = default;

		// Whether an access of the area at the address is allowed.
		virtual bool memValidateAccess(EMemArea area, TWord address, bool write) const = 0;
	};

	class DefaultMemoryValidator : public IMemoryValidator
	{
	public:
		bool memValidateAccess(EMemArea, TWord, bool) const override { return true; }
	};
}
