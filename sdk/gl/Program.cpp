/*
 * Builds a GL program from two shader sources and feeds its uniforms and textures. A change of
 * source marks the build stale; compile assembles each stage's text, compiles and links it, then
 * records the active uniforms by name. The enable call repeats this when the stale flag is set or
 * the includes' fingerprint differs from the one last built. Numeric setters meet in setValues,
 * which looks the name up in that record, so they return false while there is no successful build.
 * Texture setters also hand out texture units, which stay assigned until unbindImages.
 */
#include "sdk/gl/Program.h"

#include "sdk/core/Log.h"
#include "sdk/core/Resource.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/Sampler.h"
#include "sdk/gl/Texture.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace Quorvane::GL
{
	namespace
	{
		constexpr const char* programCategory = "GL.Program";
		// Makes a cycle of includes end in a logged failure instead of endless recursion. The
		// stage text is depth 0, so sixteen nested levels expand and an include line found at
		// depth 16 fails.
		constexpr int maxIncludeDepth = 16;

		/// Base kind and component count of a uniform type.
		struct UniformKind
		{
			enum Base
			{
				Float,
				Double,
				Int,
				UInt,
				Unknown
			} base = Unknown;
			// Scalars in one element, for example 16 for a mat4. setValues divides by this, so
			// every kind that kindOf returns must have at least 1 here.
			int components = 0;
		};

		UniformKind kindOf(GLenum type)
		{
			switch (type)
			{
			case GL_FLOAT: return {UniformKind::Float, 1};
			case GL_FLOAT_VEC2: return {UniformKind::Float, 2};
			case GL_FLOAT_VEC3: return {UniformKind::Float, 3};
			case GL_FLOAT_VEC4: return {UniformKind::Float, 4};
			case GL_FLOAT_MAT3: return {UniformKind::Float, 9};
			case GL_FLOAT_MAT4: return {UniformKind::Float, 16};
			case GL_DOUBLE: return {UniformKind::Double, 1};
			case GL_DOUBLE_VEC2: return {UniformKind::Double, 2};
			case GL_DOUBLE_VEC3: return {UniformKind::Double, 3};
			case GL_DOUBLE_VEC4: return {UniformKind::Double, 4};
			case GL_DOUBLE_MAT3: return {UniformKind::Double, 9};
			case GL_DOUBLE_MAT4: return {UniformKind::Double, 16};
			// Bools share the int kind because OpenGL accepts the integer uniform calls for them.
			case GL_INT:
			case GL_BOOL: return {UniformKind::Int, 1};
			case GL_INT_VEC2:
			case GL_BOOL_VEC2: return {UniformKind::Int, 2};
			case GL_INT_VEC3:
			case GL_BOOL_VEC3: return {UniformKind::Int, 3};
			case GL_INT_VEC4:
			case GL_BOOL_VEC4: return {UniformKind::Int, 4};
			case GL_UNSIGNED_INT: return {UniformKind::UInt, 1};
			case GL_UNSIGNED_INT_VEC2: return {UniformKind::UInt, 2};
			case GL_UNSIGNED_INT_VEC3: return {UniformKind::UInt, 3};
			case GL_UNSIGNED_INT_VEC4: return {UniformKind::UInt, 4};
			default: break;
			}
			// Every sampler and image type is set as an int (its unit).
			return {UniformKind::Int, 1};
		}

		// Works by exclusion: it relies on kindOf giving Int to samplers and then rules out the
		// plain int and bool types. An integer or bool type added to kindOf's Int cases must be
		// excluded here too, or a texture could be assigned to it.
		bool isSamplerType(GLenum type)
		{
			return kindOf(type).base == UniformKind::Int && type != GL_INT && type != GL_BOOL &&
				   type != GL_INT_VEC2 && type != GL_INT_VEC3 && type != GL_INT_VEC4 && type != GL_BOOL_VEC2 &&
				   type != GL_BOOL_VEC3 && type != GL_BOOL_VEC4;
		}

		std::string shaderLog(GLuint shader)
		{
			GLint length = 0;
			glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
			// GL counts the terminating null in the reported length and reports 0 when there is no
			// log.
			std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
			glGetShaderInfoLog(shader, length, nullptr, log.data());
			// Cuts at the first null so that the terminator does not end up in the logged message.
			log.resize(std::char_traits<char>::length(log.c_str()));
			return log;
		}

		std::string programLog(GLuint program)
		{
			GLint length = 0;
			glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
			std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
			glGetProgramInfoLog(program, length, nullptr, log.data());
			log.resize(std::char_traits<char>::length(log.c_str()));
			return log;
		}

		/// The rest of `line` after a preprocessor directive `keyword` ("# include" and the like),
		/// or nothing when the line is not that directive.
		std::optional<std::string_view> directive(std::string_view line, std::string_view keyword)
		{
			// Moves the captured view itself forward. Blanks are allowed before the '#', after it
			// and before the argument, so "  #  version 330" with the keyword "version" leaves
			// "330".
			auto skipBlanks = [&] {
				while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
					line.remove_prefix(1);
			};
			skipBlanks();
			if (line.empty() || line.front() != '#')
				return std::nullopt;
			line.remove_prefix(1);
			skipBlanks();
			if (!line.starts_with(keyword))
				return std::nullopt;
			line.remove_prefix(keyword.size());
			skipBlanks();
			return line;
		}

		/// The name of an `#include "x"` or `#include <x>` line.
		std::optional<std::string> includeName(std::string_view line)
		{
			auto rest = directive(line, "include");
			if (!rest || rest->empty() || (rest->front() != '"' && rest->front() != '<'))
				return std::nullopt;
			const char close = rest->front() == '"' ? '"' : '>';
			// The search starts at 1 because the opening quote is the same character as the
			// closing one. For "a.glsl" in quotes the close is at 7, and six characters from 1
			// give the name.
			const std::size_t end = rest->find(close, 1);
			if (end == std::string_view::npos)
				return std::nullopt;
			return std::string(rest->substr(1, end - 1));
		}

		/// Replaces include lines recursively; false (logged) on includes nested too deeply.
		bool expandIncludes(std::string& text, const std::map<std::string, std::string>& includes, int depth,
							const std::string& label)
		{
			// Collected apart from `text`, which `line` still points into. As `text` is replaced
			// only at the end, a failure leaves it unchanged.
			std::string result;
			std::size_t pos = 0;
			while (pos < text.size())
			{
				std::size_t end = text.find('\n', pos);
				// The step includes the newline while `line` leaves it out. For "a\nb" the steps
				// are 0 to 2 and 2 to 3, so a last line without a newline is handled too.
				const std::size_t next = end == std::string::npos ? text.size() : end + 1;
				const std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
				// Conditionals are not evaluated here: an include in a branch not taken is
				// expanded as well, and `#ifndef` guards do not stop a cycle.
				std::optional<std::string> name = includeName(line);
				if (!name)
				{
					result.append(text, pos, next - pos);
					pos = next;
					continue;
				}
				if (depth >= maxIncludeDepth)
				{
					QV_LOG(Log::Error, programCategory, "Includes nested too deeply (cycle?) at \"" + *name + "\" in " + label);
					return false;
				}
				std::string code;
				if (auto found = includes.find(*name); found != includes.end())
					code = found->second;
				else if (auto resource = Resource::queryText(*name))
					code = *resource;
				else
					// Left to the compiler, so that an include in a branch not taken (`#ifdef`) is no error.
					code = "#error Cannot find the include '" + *name + "' of " + label + "\n";
				// Inserted code may hold includes of its own. The label stays that of the stage,
				// so messages name the stage rather than the include in between.
				if (!expandIncludes(code, includes, depth + 1, label))
					return false;
				result += code;
				// Otherwise the line after the include would be joined to the last line of the
				// inserted code.
				if (!code.empty() && code.back() != '\n')
					result += '\n';
				pos = next;
			}
			text = std::move(result);
			return true;
		}
	}

	Program::Program() = default;

	Program::~Program()
	{
		release();
	}

	// The id is zeroed even when no context can be made current for the deletion. The uniform
	// record goes with it, since locations belong to one linked program.
	void Program::release()
	{
		if (m_id && Context::ensureCurrent())
			glDeleteProgram(m_id);
		m_id = 0;
		m_uniforms.clear();
	}

	bool Program::applyMode(CompileMode mode)
	{
		// Set before compile, which clears it again. Without CompileNow, true only means that the
		// change was recorded.
		m_dirty = true;
		return mode == CompileNow ? compile() : true;
	}

	bool Program::createVertexFragment(const ShaderSource& vertex, const ShaderSource& fragment,
									   const std::string& defines, CompileMode mode)
	{
		m_vertex = vertex;
		m_fragment = fragment;
		m_defines = defines;
		return applyMode(mode);
	}

	bool Program::setDefines(const std::string& defines, CompileMode mode)
	{
		m_defines = defines;
		return applyMode(mode);
	}

	bool Program::addAbstractIncludeDefinition(std::shared_ptr<AbstractInclude> include, CompileMode mode)
	{
		if (!include)
			return false;
		// Compares pointers, so a second object with the same include name is still added. An
		// include already present does not mark the build stale.
		if (std::find(m_includes.begin(), m_includes.end(), include) == m_includes.end())
		{
			m_includes.push_back(std::move(include));
			m_dirty = true;
		}
		return mode == CompileNow ? compile() : true;
	}

	bool Program::removeAbstractIncludeDefinition(const std::shared_ptr<AbstractInclude>& include, CompileMode mode)
	{
		if (std::erase(m_includes, include) == 0)
			return false;
		return applyMode(mode);
	}

	std::map<std::string, std::string> Program::gatherIncludes(std::string& fingerprint) const
	{
		std::map<std::string, std::string> code;
		std::set<const AbstractInclude*> seen;
		// Reversed so that taking from the back visits includes in the order they were added.
		// Dependents are pushed on top and so come before the next added include.
		std::vector<std::shared_ptr<AbstractInclude>> pending(m_includes.rbegin(), m_includes.rend());
		while (!pending.empty())
		{
			std::shared_ptr<AbstractInclude> include = std::move(pending.back());
			pending.pop_back();
			// An include reached by two paths counts once, and includes that depend on each other
			// do not loop.
			if (!include || !seen.insert(include.get()).second)
				continue;
			// `emplace` keeps an existing entry: of two includes with the same name, the one
			// visited first supplies the code.
			code.emplace(include->includeName(), include->includeCodeSubstitution());
			// The null byte separates the parts; without it "ab" and "c" would give the same
			// fingerprint as "a" and "bc".
			fingerprint += include->fingerprint() + '\0';
			for (auto& dependent : include->dependentIncludes())
				pending.push_back(std::move(dependent));
		}
		return code;
	}

	// Gathers exactly as compile does and drops the code, because two fingerprints compare only if
	// the includes are visited in the same order.
	std::string Program::includeFingerprint() const
	{
		std::string fingerprint;
		gatherIncludes(fingerprint);
		return fingerprint;
	}

	// An override's text must end with a newline unless it is empty: assemble adds none, and the
	// `#line` directive after it has to start its own line.
	std::string Program::prelude(bool) const
	{
		return {};
	}

	std::optional<std::string> Program::assemble(const ShaderSource& source, bool fragment,
												 const std::map<std::string, std::string>& includes) const
	{
		std::string text;
		if (source.isText)
			text = source.value;
		else if (auto resource = Resource::queryText(source.value))
			text = *resource;
		else
		{
			QV_LOG(Log::Error, programCategory, "Cannot find the shader resource \"" + source.value + "\"");
			return std::nullopt;
		}

		// The version line must come first; defines and the prelude follow it.
		std::string version = "#version 450 core\n";
		// Searches the stage's own text before includes are expanded, so a version line inside an
		// include is not moved to the front.
		for (std::size_t pos = 0; pos < text.size();)
		{
			const std::size_t end = text.find('\n', pos);
			const std::size_t next = end == std::string::npos ? text.size() : end + 1;
			if (directive(std::string_view(text).substr(pos, next - pos), "version"))
			{
				version = text.substr(pos, next - pos);
				if (version.back() != '\n')
					version += '\n';
				// An empty line in its place keeps the line numbers of compiler messages right.
				text.replace(pos, next - pos, "\n");
				break;
			}
			pos = next;
		}
		if (!expandIncludes(text, includes, 0, source.label()))
			return std::nullopt;
		std::string defines = m_defines;
		if (!defines.empty() && defines.back() != '\n')
			defines += '\n';
		return version + defines + prelude(fragment) + "#line 1\n" + text;
	}

	bool Program::compile()
	{
		// The old program goes first, so a failed build leaves none rather than the previous one.
		release();
		m_dirty = false;
		if (!Context::ensureCurrent())
			return false;
		std::string fingerprint;
		const auto includes = gatherIncludes(fingerprint);
		// Stored before the outcome is known, so that enable does not repeat a failing build on
		// every call while the includes stay the same.
		m_builtFingerprint = fingerprint;

		const ShaderSource* sources[2] = {&m_vertex, &m_fragment};
		const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
		const char* stageNames[2] = {"vertex", "fragment"};
		GLuint shaders[2] = {0, 0};
		bool ok = true;
		for (int i = 0; i < 2 && ok; ++i)
		{
			std::optional<std::string> text = assemble(*sources[i], i == 1, includes);
			if (!text)
			{
				ok = false;
				break;
			}
			shaders[i] = glCreateShader(types[i]);
			const char* code = text->c_str();
			glShaderSource(shaders[i], 1, &code, nullptr);
			glCompileShader(shaders[i]);
			GLint compiled = GL_FALSE;
			glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &compiled);
			if (!compiled)
			{
				QV_LOG(Log::Error, programCategory,
					   std::string("Cannot compile the ") + stageNames[i] + " stage " + sources[i]->label() + ":\n" +
						   shaderLog(shaders[i]));
				ok = false;
			}
		}
		if (ok)
		{
			m_id = glCreateProgram();
			glAttachShader(m_id, shaders[0]);
			glAttachShader(m_id, shaders[1]);
			glLinkProgram(m_id);
			GLint linked = GL_FALSE;
			glGetProgramiv(m_id, GL_LINK_STATUS, &linked);
			// A deleted shader lives on while it is attached, so detaching lets the deletion below
			// free it.
			glDetachShader(m_id, shaders[0]);
			glDetachShader(m_id, shaders[1]);
			if (!linked)
			{
				QV_LOG(Log::Error, programCategory,
					   "Cannot link the program of " + m_vertex.label() + " and " + m_fragment.label() + ":\n" +
						   programLog(m_id));
				glDeleteProgram(m_id);
				m_id = 0;
				ok = false;
			}
		}
		// Reached after success and failure alike; a 0 entry is a stage that was never created.
		for (GLuint shader : shaders)
			if (shader)
				glDeleteShader(shader);
		if (!ok)
			return false;

		GLint count = 0;
		glGetProgramiv(m_id, GL_ACTIVE_UNIFORMS, &count);
		char buffer[256];
		for (GLint i = 0; i < count; ++i)
		{
			GLint size = 0;
			GLenum type = 0;
			GLsizei length = 0;
			glGetActiveUniform(m_id, static_cast<GLuint>(i), sizeof(buffer), &length, &size, &type, buffer);
			std::string name(buffer, static_cast<std::size_t>(length));
			const int location = glGetUniformLocation(m_id, name.c_str());
			if (location < 0)
				continue; // a member of a uniform block
			// GL reports an array by its first element: `u_preserveLabels[0]` of size 8 is stored
			// as `u_preserveLabels`, the name callers use.
			if (name.size() > 3 && name.ends_with("[0]"))
				name.resize(name.size() - 3);
			m_uniforms[name] = {location, type, size};
		}
		return true;
	}

	bool Program::enable()
	{
		if (!Context::ensureCurrent())
			return false;
		// The result of compile can be ignored because `m_id` is 0 after a failure. With includes
		// present, their fingerprint is gathered on every call.
		if (m_dirty || (!m_includes.empty() && includeFingerprint() != m_builtFingerprint))
			compile();
		if (!m_id)
			return false;
		glUseProgram(m_id);
		return true;
	}

	void Program::disable()
	{
		if (!hasCurrentContext())
			return;
		unbindImages();
		glUseProgram(0);
	}

	void Program::unbindImages()
	{
		if (hasCurrentContext())
			for (const auto& [name, unit] : m_textureUnits)
			{
				glBindTextureUnit(static_cast<GLuint>(unit), 0);
				glBindSampler(static_cast<GLuint>(unit), 0);
			}
		// Units are numbered by the size of this map, so the next texture set starts at unit 0
		// again.
		m_textureUnits.clear();
	}

	bool Program::hasUniform(const std::string& name) const
	{
		return m_uniforms.contains(name);
	}

	// Every numeric setter arrives here as doubles, which hold 32-bit integers and floats exactly;
	// the uniform's declared type then decides the conversion. The `glProgramUniform` calls name
	// the program, so it need not be the current one.
	bool Program::setValues(const std::string& name, const double* values, int count, int componentsPerValue)
	{
		auto it = m_uniforms.find(name);
		if (!m_id || it == m_uniforms.end())
			return false;
		const Uniform& u = it->second;
		const UniformKind kind = kindOf(u.type);
		// Scalars may fill an array; otherwise the value must have the uniform's component count.
		const bool fits = componentsPerValue == kind.components ? count / kind.components <= u.size
														  : (kind.components == 1 && count <= u.size);
		// A Vector3 fits a vec3 (3 / 3 = 1 element) and also a `float[3]`, but a single scalar
		// does not fit a vec3. Empty input is refused as well.
		if (!fits || count == 0)
		{
			QV_LOG(Log::Warning, programCategory, "The value given for uniform \"" + name + "\" does not fit its type");
			return false;
		}
		const GLsizei elements = count / kind.components;
		const int loc = u.location;
		if (kind.base == UniformKind::Double)
		{
			switch (kind.components)
			{
			case 1: glProgramUniform1dv(m_id, loc, elements, values); break;
			case 2: glProgramUniform2dv(m_id, loc, elements, values); break;
			case 3: glProgramUniform3dv(m_id, loc, elements, values); break;
			case 4: glProgramUniform4dv(m_id, loc, elements, values); break;
			// No transposition: GL expects column-major data, which is Eigen's default storage
			// order.
			case 9: glProgramUniformMatrix3dv(m_id, loc, elements, GL_FALSE, values); break;
			default: glProgramUniformMatrix4dv(m_id, loc, elements, GL_FALSE, values); break;
			}
		}
		else if (kind.base == UniformKind::Float)
		{
			std::vector<float> f(values, values + count);
			switch (kind.components)
			{
			case 1: glProgramUniform1fv(m_id, loc, elements, f.data()); break;
			case 2: glProgramUniform2fv(m_id, loc, elements, f.data()); break;
			case 3: glProgramUniform3fv(m_id, loc, elements, f.data()); break;
			case 4: glProgramUniform4fv(m_id, loc, elements, f.data()); break;
			case 9: glProgramUniformMatrix3fv(m_id, loc, elements, GL_FALSE, f.data()); break;
			default: glProgramUniformMatrix4fv(m_id, loc, elements, GL_FALSE, f.data()); break;
			}
		}
		else if (kind.base == UniformKind::UInt)
		{
			std::vector<GLuint> v(static_cast<std::size_t>(count));
			std::transform(values, values + count, v.begin(), [](double d) { return static_cast<GLuint>(d); });
			switch (kind.components)
			{
			case 1: glProgramUniform1uiv(m_id, loc, elements, v.data()); break;
			case 2: glProgramUniform2uiv(m_id, loc, elements, v.data()); break;
			case 3: glProgramUniform3uiv(m_id, loc, elements, v.data()); break;
			default: glProgramUniform4uiv(m_id, loc, elements, v.data()); break;
			}
		}
		else
		{
			// The cast drops the fraction, so 2.7 becomes 2. Samplers take this path as well.
			std::vector<GLint> v(static_cast<std::size_t>(count));
			std::transform(values, values + count, v.begin(), [](double d) { return static_cast<GLint>(d); });
			switch (kind.components)
			{
			case 1: glProgramUniform1iv(m_id, loc, elements, v.data()); break;
			case 2: glProgramUniform2iv(m_id, loc, elements, v.data()); break;
			case 3: glProgramUniform3iv(m_id, loc, elements, v.data()); break;
			default: glProgramUniform4iv(m_id, loc, elements, v.data()); break;
			}
		}
		return true;
	}

	bool Program::setArgument(const std::string& name, bool value)
	{
		const double v = value ? 1.0 : 0.0;
		return setValues(name, &v, 1, 1);
	}

	bool Program::setArgument(const std::string& name, int value)
	{
		const double v = value;
		return setValues(name, &v, 1, 1);
	}

	bool Program::setArgument(const std::string& name, unsigned int value)
	{
		const double v = value;
		return setValues(name, &v, 1, 1);
	}

	bool Program::setArgument(const std::string& name, float value)
	{
		const double v = value;
		return setValues(name, &v, 1, 1);
	}

	bool Program::setArgument(const std::string& name, double value)
	{
		return setValues(name, &value, 1, 1);
	}

	// One component per value: four values fill a `uint[4]` but are refused for a uvec4.
	bool Program::setArgument(const std::string& name, std::span<const std::uint32_t> values)
	{
		std::vector<double> v(values.begin(), values.end());
		return setValues(name, v.data(), static_cast<int>(v.size()), 1);
	}

	bool Program::setArgument(const std::string& name, std::span<const int> values)
	{
		std::vector<double> v(values.begin(), values.end());
		return setValues(name, v.data(), static_cast<int>(v.size()), 1);
	}

	bool Program::setArgument(const std::string& name, std::span<const float> values)
	{
		std::vector<double> v(values.begin(), values.end());
		return setValues(name, v.data(), static_cast<int>(v.size()), 1);
	}

	bool Program::setArgument(const std::string& name, const Texture& texture, const Sampler* sampler)
	{
		auto it = m_uniforms.find(name);
		if (!m_id || it == m_uniforms.end() || !isSamplerType(it->second.type) || !texture.isValid())
			return false;
		// A name that already has a unit keeps it; a new one gets the next number, so the first
		// two textures use units 0 and 1. Entries are only removed all together, which keeps the
		// numbers unique.
		auto [unitIt, added] = m_textureUnits.emplace(name, static_cast<int>(m_textureUnits.size()));
		const GLuint unit = static_cast<GLuint>(unitIt->second);
		glBindTextureUnit(unit, texture.id());
		// Binding sampler 0 makes the texture's own parameters apply, and also replaces a sampler
		// left on this unit by an earlier call.
		glBindSampler(unit, sampler ? sampler->id() : 0);
		glProgramUniform1i(m_id, it->second.location, static_cast<GLint>(unit));
		return true;
	}
}
