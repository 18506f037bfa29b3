#pragma once
// A vertex buffer holding one attribute per uploaded span, the spans back to back (not
// interleaved): attribute i is the i-th span and reads from the sum of the sizes before it.

#include "sdk/gl/Buffer.h"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace Quorvane::GL
{
	/// Component count and GL element type of a vertex attribute type.
	template <typename T>
	struct VertexAttributeFormat;
	template <>
	struct VertexAttributeFormat<float>
	{
		static constexpr int components = 1;
		static constexpr unsigned int type = 5126;
	};
	template <>
	struct VertexAttributeFormat<double>
	{
		static constexpr int components = 1;
		static constexpr unsigned int type = 5130;
	};
	template <typename S, int N>
	struct VertexAttributeFormat<Eigen::Matrix<S, N, 1>>
	{
		static constexpr int components = N;
		static constexpr unsigned int type = VertexAttributeFormat<S>::type;
	};

	class VertexBuffer : public Buffer
	{
	public:
		struct Attribute
		{
			std::int64_t elementCount = 0;
			int componentCount = 0;
			unsigned int type = 0;
			std::int64_t elementSize = 0;
			bool normalized = false;
			/// False for an empty span: nothing uploaded, the attribute is not enabled.
			bool present = false;
		};

		explicit VertexBuffer(unsigned int usage = 35044)
			: Buffer(usage)
		{
		}

		/// Replaces the content with the given spans, one attribute each, in order. Doubles are
		/// uploaded as doubles; empty spans upload nothing but still take their attribute index.
		template <typename... T>
		void setData(std::span<const T>... spans)
		{
			m_attributes.clear();
			allocateBuffer((spans.size_bytes() + ... + 0));
			std::size_t offset = 0;
			(upload(spans, offset), ...);
		}

		/// Convenience for containers (vectors, arrays).
		template <typename... Containers>
		void setDataFrom(const Containers&... containers)
		{
			setData(std::span<const typename Containers::value_type>(containers)...);
		}

		const std::vector<Attribute>& attributes() const { return m_attributes; }
		/// Number of vertices: the element count of the first present attribute.
		std::int64_t vertexCount() const;
		/// Draws all vertices as `primitive` (e.g. GL_TRIANGLE_STRIP) with the present attributes
		/// bound to their indices.
		void draw(unsigned int primitive) const;

	private:
		template <typename T>
		void upload(std::span<const T> span, std::size_t& offset)
		{
			glBufferSubDataImpl(offset, span.size_bytes(), span.data());
			offset += span.size_bytes();
			m_attributes.push_back({static_cast<std::int64_t>(span.size()), VertexAttributeFormat<T>::components,
									VertexAttributeFormat<T>::type, static_cast<std::int64_t>(sizeof(T)), false,
									!span.empty()});
		}

		std::vector<Attribute> m_attributes;
	};
}
