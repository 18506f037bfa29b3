#pragma once
// A GLSL program of a vertex and a fragment stage. Each stage's text comes from the resource
// system or is given directly; the program puts the stage's `#version` line first (4.5 core when
// it has none), then its define text, and replaces `#include "name"` lines by the code of an
// added abstract include of that name or, failing that, by the resource of that path (an include
// found nowhere becomes an `#error` line, so it fails only where the preprocessor reaches it).
// Failures to find, compile or link are logged with the shader log and leave the program unusable;
// they never throw.

#include "sdk/gl/AbstractInclude.h"
#include "sdk/gl/ShaderSource.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quorvane::GL
{
	class Sampler;
	class Texture;

	/// When a change of sources, defines or includes rebuilds the program.
	enum CompileMode
	{
		/// Only an explicit `compile` rebuilds.
		CompileManually = 0,
		/// The next `enable` rebuilds.
		CompileOnEnable = 1,
		/// Rebuilds at once; the call reports whether it succeeded.
		CompileNow = 2
	};

	class Program
	{
	public:
		Program();
		virtual ~Program();
		Program(const Program&) = delete;
		Program& operator=(const Program&) = delete;

		/// Sets both stages and the define text. With `CompileNow` returns whether the program built.
		bool createVertexFragment(const ShaderSource& vertex, const ShaderSource& fragment,
								  const std::string& defines = {}, CompileMode mode = CompileNow);
		/// Replaces the define text (the lines inserted after `#version`).
		bool setDefines(const std::string& defines, CompileMode mode = CompileNow);
		const std::string& defines() const { return m_defines; }

		/// Adds an include (and, at build time, its dependent includes); adding it twice keeps one.
		bool addAbstractIncludeDefinition(std::shared_ptr<AbstractInclude> include, CompileMode mode = CompileOnEnable);
		bool removeAbstractIncludeDefinition(const std::shared_ptr<AbstractInclude>& include,
											 CompileMode mode = CompileOnEnable);

		/// Builds the program from its current sources; false (and logged) on failure.
		bool compile();
		/// Whether the last build succeeded and nothing has been changed since.
		bool isValid() const { return m_id != 0 && !m_dirty; }
		unsigned int id() const { return m_id; }

		/// Rebuilds when needed, then makes the program current; false when it has no usable build.
		bool enable();
		/// Unbinds the textures it bound and makes no program current.
		void disable();
		/// Unbinds every texture and sampler that `setArgument` bound since the last unbind.
		void unbindImages();

		/// Uniform setters: false when the program has no active uniform of that name or the value
		/// does not fit its type. Values are converted to the uniform's declared type (doubles to
		/// float for float uniforms, booleans to int, and so on).
		bool setArgument(const std::string& name, bool value);
		bool setArgument(const std::string& name, int value);
		bool setArgument(const std::string& name, unsigned int value);
		bool setArgument(const std::string& name, float value);
		bool setArgument(const std::string& name, double value);
		template <typename S, int N>
		bool setArgument(const std::string& name, const Eigen::Matrix<S, N, 1>& value)
		{
			return setValues(name, value.template cast<double>().eval().data(), N, N);
		}
		template <typename S, int R, int C>
		requires(R > 1 && C > 1) bool setArgument(const std::string& name, const Eigen::Matrix<S, R, C>& value)
		{
			return setValues(name, value.template cast<double>().eval().data(), R * C, R * C);
		}
		/// Arrays of scalars, e.g. `uniform uint u_preserveLabels[8]`.
		bool setArgument(const std::string& name, std::span<const std::uint32_t> values);
		bool setArgument(const std::string& name, std::span<const int> values);
		bool setArgument(const std::string& name, std::span<const float> values);
		bool setArgument(const std::string& name, const std::vector<std::uint32_t>& values)
		{
			return setArgument(name, std::span<const std::uint32_t>(values));
		}
		bool setArgument(const std::string& name, const std::vector<int>& values)
		{
			return setArgument(name, std::span<const int>(values));
		}
		/// Binds `texture` (with `sampler`, or the texture's own sampling state when null) to a
		/// texture unit of its own and points the sampler uniform at it. The program must be enabled.
		bool setArgument(const std::string& name, const Texture& texture, const Sampler* sampler = nullptr);
		bool setArgument(const std::string& name, const Texture& texture, const Sampler& sampler)
		{
			return setArgument(name, texture, &sampler);
		}

		/// Whether the linked program has an active uniform of that name (array names without "[0]").
		bool hasUniform(const std::string& name) const;

	protected:
		/// Declarations put after the define text of the vertex (false) or fragment (true) stage.
		virtual std::string prelude(bool fragment) const;

	private:
		struct Uniform
		{
			int location = -1;
			unsigned int type = 0;
			int size = 1;
		};

		bool applyMode(CompileMode mode);
		bool setValues(const std::string& name, const double* values, int count, int componentsPerValue);
		std::optional<std::string> assemble(const ShaderSource& source, bool fragment,
											const std::map<std::string, std::string>& includes) const;
		std::map<std::string, std::string> gatherIncludes(std::string& fingerprint) const;
		std::string includeFingerprint() const;
		void release();

		ShaderSource m_vertex{""};
		ShaderSource m_fragment{""};
		std::string m_defines;
		std::vector<std::shared_ptr<AbstractInclude>> m_includes;
		std::string m_builtFingerprint;
		unsigned int m_id = 0;
		bool m_dirty = true;
		std::map<std::string, Uniform> m_uniforms;
		std::map<std::string, int> m_textureUnits;
	};
}
