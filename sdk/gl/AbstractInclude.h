#pragma once
// Shader code that programs include by name (`#include "name"` in a stage's text), together with
// the uniforms and textures that code needs, set on the program that includes it.

#include <memory>
#include <string>
#include <vector>

namespace Quorvane::GL
{
	class Program;

	class AbstractInclude
	{
	public:
		virtual ~AbstractInclude() = default;

		/// The name under which stages include the code.
		virtual std::string includeName() const = 0;
		/// The code that replaces the include line.
		virtual std::string includeCodeSubstitution() const = 0;
		/// Further includes that this code needs, added to a program together with it.
		virtual std::vector<std::shared_ptr<AbstractInclude>> dependentIncludes() const { return {}; }
		/// Changes whenever the code would change; a program holding the include rebuilds then.
		virtual std::string fingerprint() const { return includeName() + '\n' + includeCodeSubstitution(); }
		/// Sets the include's uniforms and textures on the enabled `program`, its identifiers named
		/// after `name`; returns the number of texture units it used.
		virtual int setIncludeArguments(Program& program, const std::string& name) = 0;
		/// The same under the include's own name.
		int setIncludeArguments(Program& program) { return setIncludeArguments(program, includeName()); }
	};
}
