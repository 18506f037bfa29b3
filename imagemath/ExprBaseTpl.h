#pragma once
// The builders that every image-math node X inherits through ExprBaseTpl<X>. A builder copies the
// node it is called on (and any other operand) into a new node and returns that node by value;
// nothing is computed until a tree is assigned or reduced. Include "imagemath/ImageMath.h" to
// have every node type that the builders make.

#include "imagemath/ImgOps.h"

#include <Eigen/Core>

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace Quorvane::ImageMath
{
	template <typename T> class Scalar;

	namespace internal
	{
		template <typename Op, typename L, typename R> class BinaryOpTpl;
		template <typename Op, typename X> class UnaryOpTpl;
		template <typename X> class ChannelSwizzleViewTpl;
		template <typename Op, typename X> class ChannelReductionTpl;
		template <typename Op, typename X> class ReductionWrapperTpl;
	} // namespace internal

	template <typename X> class ExprBaseTpl
	{
	public:
		/// This node as its own type.
		const X& derived() const { return static_cast<const X&>(*this); }

		/// Comparison with a number, which becomes a `Scalar<double>`; yields 1 or 0 per value.
		template <typename N, typename = std::enable_if_t<std::is_arithmetic_v<N>>>
		internal::BinaryOpTpl<ImgOps::greater, X, Scalar<double>> operator>(N value) const
		{
			return {derived(), Scalar<double>(double(value)), ImgOps::greater()};
		}

		template <typename N, typename = std::enable_if_t<std::is_arithmetic_v<N>>>
		internal::BinaryOpTpl<ImgOps::less, X, Scalar<double>> operator<(N value) const
		{
			return {derived(), Scalar<double>(double(value)), ImgOps::less()};
		}

		/// Division by a number; a zero divisor builds like any other.
		template <typename N, typename = std::enable_if_t<std::is_arithmetic_v<N>>>
		internal::BinaryOpTpl<ImgOps::divide, X, Scalar<double>> operator/(N value) const
		{
			return {derived(), Scalar<double>(double(value)), ImgOps::divide()};
		}

		template <typename Y> internal::BinaryOpTpl<ImgOps::mult, X, Y> operator*(const ExprBaseTpl<Y>& other) const
		{
			return {derived(), other.derived(), ImgOps::mult()};
		}

		template <typename Y> internal::BinaryOpTpl<ImgOps::add, X, Y> operator+(const ExprBaseTpl<Y>& other) const
		{
			return {derived(), other.derived(), ImgOps::add()};
		}

		template <typename Y> internal::BinaryOpTpl<ImgOps::minus, X, Y> operator-(const ExprBaseTpl<Y>& other) const
		{
			return {derived(), other.derived(), ImgOps::minus()};
		}

		/// Logical and of two expressions (both operands are always part of the tree).
		template <typename Y>
		internal::BinaryOpTpl<ImgOps::binaryAnd, X, Y> operator&&(const ExprBaseTpl<Y>& other) const
		{
			return {derived(), other.derived(), ImgOps::binaryAnd()};
		}

		/// Absolute value, per voxel and channel.
		internal::UnaryOpTpl<ImgOps::abs, X> abs() const { return {derived(), ImgOps::abs()}; }

		/// Sum over the channels: a one-channel value.
		internal::ChannelReductionTpl<ImgOps::add, X> channelSum() const { return {derived(), ImgOps::add()}; }

		/// The first channel.
		internal::ChannelSwizzleViewTpl<X> x() const { return {derived(), std::vector<size_t>{0}}; }

		/// Channel 0 repeated `count` times. Throws std::length_error for a negative count.
		internal::ChannelSwizzleViewTpl<X> streamChannels(int count) const
		{
			if (count < 0)
				throw std::length_error("streamChannels: negative channel count");
			return {derived(), std::vector<size_t>(size_t(count), 0)};
		}

		/// Largest value of every channel over all voxels, computed at once. With `positions`, the
		/// voxel (x, y, z, 0) of each channel's maximum is appended to it in channel order. An
		/// expression of an unsupported element type gives an empty vector.
		Eigen::VectorXd max(std::vector<Eigen::Vector4i>* positions = nullptr) const
		{
			const internal::ReductionWrapperTpl<ImgOps::max, X> wrapper(derived(), ImgOps::max());
			return wrapper.evalImplSharedImage(positions);
		}

		/// Multiplies the leaf's image(s) in place: assigns this × `other` to this leaf. Every
		/// element is read before it is written.
		template <typename Y> X& operator*=(const ExprBaseTpl<Y>& other)
		{
			X& self = static_cast<X&>(*this);
			const internal::BinaryOpTpl<ImgOps::mult, X, Y> product(self, other.derived(), ImgOps::mult());
			return self = product;
		}

		/// Adds `other` to the leaf's image(s) in place: assigns this + `other` to this leaf.
		template <typename Y> X& operator+=(const ExprBaseTpl<Y>& other)
		{
			X& self = static_cast<X&>(*this);
			const internal::BinaryOpTpl<ImgOps::add, X, Y> sum(self, other.derived(), ImgOps::add());
			return self = sum;
		}

	protected:
		ExprBaseTpl() = default;
		ExprBaseTpl(const ExprBaseTpl&) = default;
		/// Assigning to a node is an evaluation (image leaves define it), never a member-wise copy.
		ExprBaseTpl& operator=(const ExprBaseTpl&) = delete;
	};
} // namespace Quorvane::ImageMath
