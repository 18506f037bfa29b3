#pragma once
// The system's text for an error number as a child process prints it: a program that takes the
// user's locale from its environment (the host does) names the reason in the user's language,
// while the test process itself stays in the C locale. Tests compare with this text, never with
// the English one.

#include <locale.h>

#include <cstring>
#include <string>
#include <system_error>

namespace TestSupport
{
	/// strerror(`error`) in the locale the environment selects (LC_ALL, LC_MESSAGES, LANG); the C
	/// locale's text where that locale is not installed, as the child then falls back to it too.
	inline std::string childSystemMessage(int error)
	{
		const locale_t user = ::newlocale(LC_ALL_MASK, "", locale_t(0));
		if (!user)
			return std::system_category().message(error);
		const std::string text = ::strerror_l(error, user);
		::freelocale(user);
		return text;
	}
}
