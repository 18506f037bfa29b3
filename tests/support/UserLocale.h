#pragma once
// Runs test code under a user's locale, as the toolkit's application object sets it: the C
// library's whole locale switched with setlocale and restored afterwards.

#include <clocale>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport
{
	/// Locales whose rules differ from the "C" locale where text is folded or numbers are read
	/// and written: Turkish folds "I" to a dotless i and writes "2,5", German writes "2,5".
	inline const std::vector<std::string> userLocales = {"tr_TR.UTF-8", "de_DE.UTF-8"};

	/// Switches the process to `name` for its lifetime; `active()` is false when the locale is
	/// not installed (the process then stays as it was).
	class UserLocale
	{
	public:
		explicit UserLocale(const std::string& name) : m_before(std::setlocale(LC_ALL, nullptr))
		{
			m_active = std::setlocale(LC_ALL, name.c_str()) != nullptr;
		}
		~UserLocale() { std::setlocale(LC_ALL, m_before.c_str()); }
		UserLocale(const UserLocale&) = delete;
		UserLocale& operator=(const UserLocale&) = delete;
		bool active() const { return m_active; }

	private:
		std::string m_before;
		bool m_active = false;
	};

	/// Calls `body` with the name of the locale in force: once in the "C" locale, then under each
	/// of `userLocales` that is installed. Returns the names of those that are not, for the test
	/// to report as skipped.
	inline std::vector<std::string> inEveryLocale(const std::function<void(const std::string&)>& body)
	{
		{
			UserLocale c("C");
			body("C");
		}
		std::vector<std::string> missing;
		for (const std::string& name : userLocales)
		{
			UserLocale locale(name);
			if (locale.active())
				body(name);
			else
				missing.push_back(name);
		}
		return missing;
	}

	/// "tr_TR.UTF-8, de_DE.UTF-8 not installed (scripts/setup.sh makes them with localedef)".
	inline std::string missingLocales(const std::vector<std::string>& missing)
	{
		std::string text;
		for (const std::string& name : missing)
			text += (text.empty() ? "" : ", ") + name;
		return text + " not installed (scripts/setup.sh makes them with localedef): the cases under them did not run";
	}
}
