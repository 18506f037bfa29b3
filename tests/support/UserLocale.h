#pragma once
// Runs test code under a user's locale, as the toolkit's application object sets it: the C
// library's whole locale switched with setlocale and restored afterwards; or as a program that
// embeds the library may set it, as the C++ global locale.

#include <clocale>
#include <functional>
#include <locale>
#include <stdexcept>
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

	/// Makes `name` the C++ global locale for its lifetime, as a program embedding the library
	/// may: streams made afterwards take it, and the C library's locale follows it. `active()` is
	/// false when the locale is not installed (the process then stays as it was).
	class GlobalLocale
	{
	public:
		explicit GlobalLocale(const std::string& name) : m_before(std::locale()), m_cBefore(std::setlocale(LC_ALL, nullptr))
		{
			try
			{
				std::locale::global(std::locale(name));
				m_active = true;
			}
			catch (const std::runtime_error&)
			{
				m_active = false;
			}
		}
		~GlobalLocale()
		{
			std::locale::global(m_before);
			std::setlocale(LC_ALL, m_cBefore.c_str());
		}
		GlobalLocale(const GlobalLocale&) = delete;
		GlobalLocale& operator=(const GlobalLocale&) = delete;
		bool active() const { return m_active; }

	private:
		std::locale m_before;
		std::string m_cBefore;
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
