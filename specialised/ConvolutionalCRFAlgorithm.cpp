/*
 * Turns an image and its class scores into float frames on one grid, runs the CRF inference over
 * them and keeps either probabilities or labels. compute first checks settings and inputs, then
 * builds m_normalized from a cleaned copy of the image. extractUnary reads that member as its
 * target grid, so it has to come second; its result becomes m_unary. One inference object then
 * handles the frames in turn, with all phases feeding a shared progress count. The result waits in
 * m_probabilities or m_labelMap until takeOutput moves it out.
 */
#include "specialised/ConvolutionalCRFAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/core/Properties.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/ml/ArgMaxOperation.h"
#include "sdk/ml/MakeFloatOperation.h"
#include "sdk/ml/NormalizeNormalOperation.h"
#include "sdk/ml/ReferenceImageDataComponent.h"
#include "sdk/ml/ResampleToInputOperation.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		constexpr const char* logCategory = "ConvolutionalCRFAlgorithm";

		void logCrfError(const std::string& text) { QV_LOG(Log::Error, logCategory, text); }

		// A whole decimal number of the text, or nothing (empty, out of range, trailing text).
		template <typename T>
		std::optional<T> parseNumber(const std::string& text)
		{
			T value{};
			const char* end = text.data() + text.size();
			const auto [ptr, ec] = std::from_chars(text.data(), end, value);
			// A value run may hold text such as "1-2" or "0.5.1". from_chars stops after 1 or 0.5,
			// ptr then falls short of end, and the text is rejected instead of being cut to its
			// first part.
			if (ec != std::errc() || ptr != end)
				return std::nullopt;
			return value;
		}

		// One "a, b, value" triple: two runs of digits and a run of digits, '-' and '.', separated
		// by commas with optional blanks around them.
		struct Triple
		{
			std::string a, b, value, text;
		};

		// The triples of `text`, leftmost first and without overlap; text between them is skipped.
		std::vector<Triple> findTriples(const std::string& text)
		{
			const size_t n = text.size();
			// Moves i past the accepted characters and returns them. The result is empty when the
			// first character does not fit, which the callers use as their sign of failure.
			auto run = [&](size_t& i, auto accept) {
				const size_t start = i;
				while (i < n && accept(text[i]))
					++i;
				return text.substr(start, i - start);
			};
			auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
			auto isValue = [&](char c) { return isDigit(c) || c == '-' || c == '.'; };
			auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
			auto comma = [&](size_t& i) {
				run(i, isBlank);
				if (i >= n || text[i] != ',')
					return false;
				++i;
				run(i, isBlank);
				return true;
			};
			std::vector<Triple> triples;
			// Each attempt works on its own index i, so a failed one can simply be dropped and
			// retried one character later. In "0,1,2;1,2,0.5" the first value run stops at ';',
			// giving (0, 1, 2); the attempt at ';' fails, and the next one finds (1, 2, 0.5).
			for (size_t start = 0; start < n;)
			{
				size_t i = start;
				Triple t;
				t.a = run(i, isDigit);
				bool ok = !t.a.empty() && comma(i);
				if (ok)
					t.b = run(i, isDigit);
				ok = ok && !t.b.empty() && comma(i);
				if (ok)
					t.value = run(i, isValue);
				if (!ok || t.value.empty())
				{
					++start;
					continue;
				}
				t.text = text.substr(start, i - start);
				triples.push_back(std::move(t));
				// Continuing behind the match keeps triples from sharing digits: "1,2,3,4,5" gives
				// (1, 2, 3), and the remaining ",4,5" is too short for another.
				start = i;
			}
			return triples;
		}

		// A NaN or infinite intensity would spoil the normalisation of the whole frame and, through
		// the pairwise messages, every voxel's probabilities: such a voxel takes the mean of its
		// finite neighbours, which makes it look like its surroundings and leaves its label to its
		// own scores and its neighbours. A finite outlier (a hot detector element) would stretch
		// the spread the frame is normalised by until no contrast is left between the others: the
		// one-in-a-thousand extremes are clamped. False when a frame is not a float image.
		bool standInForHostileIntensities(SharedImageSet& floats)
		{
			std::vector<float> scratch;
			for (int i = 0; i < floats.size(); ++i)
			{
				auto* values = dynamic_cast<TypedImage<float>*>(floats.mem(i));
				if (!values)
					return false;
				// Gaps are filled before the clamp, so that the outlier limits are worked out from
				// finite values.
				ImageProcessing::fillNonFinite(*values);
				ImageProcessing::clampOutliers(values->pointer(), values->elementCount(), scratch);
				floats.get(i)->setDirtyMem();
			}
			return true;
		}

		// Either sign is enough, so a set of unsigned 8-bit frames without the LABEL modality is
		// also read as class indices, not as scores.
		bool isLabelMap(const SharedImageSet& set)
		{
			const Image* focused = set.img(-1);
			return set.modality() == Data::LABEL || (focused && focused->type() == PixelType::UByte);
		}

		// Why a label map does not lie frame by frame on the image's grid; empty when it does.
		// Score channels may come on another grid and are resampled; labels, like everywhere
		// else, must label the image's own voxels.
		std::string crfLabelGridMismatch(const SharedImageSet& image, const SharedImageSet& labels)
		{
			if (!isLabelMap(labels))
				return {};
			// Just the frames that both sets have are compared; a difference in frame count is
			// left to the callers.
			for (int i = 0; i < std::min(image.size(), labels.size()); ++i)
			{
				const SharedImage* a = image.get(i);
				const SharedImage* b = labels.get(i);
				if (!a || !b)
					return "frame " + std::to_string(i) + " is missing";
				if (std::string why = gridMismatch(*a, *b); !why.empty())
					return why;
			}
			return {};
		}

		// The index of each voxel's most probable class (the first of equal ones), slice by slice,
		// each slice counted as its voxels in `share`.
		std::unique_ptr<TypedImage<unsigned char>> crfArgMax(const TypedImage<float>& probabilities, WorkShare& share)
		{
			ImageDescriptor desc = probabilities.descriptor();
			const int K = desc.channels;
			desc.pixelType = PixelType::UByte;
			desc.channels = 1;
			// The descriptor is copied from the probabilities, so shift and scale are reset to
			// make a stored byte stand for the class index itself.
			desc.shift = 0.0;
			desc.scale = 1.0;
			auto labels = TypedImage<unsigned char>::create(desc);
			if (!labels)
				return nullptr;
			const long long sliceVoxels = (long long)desc.width * desc.height;
			for (int z = 0; z < desc.slices; ++z)
			{
				// The K values of a voxel lie next to each other. With 4 x 3 voxels per slice and
				// K = 2, slice 2 starts at element 2 * 12 * 2 = 48 of the probabilities and at
				// element 24 of the labels.
				const float* q = probabilities.pointer() + size_t(z) * size_t(sliceVoxels) * size_t(K);
				unsigned char* out = labels->pointer() + size_t(z) * size_t(sliceVoxels);
#pragma omp parallel for schedule(static) if (sliceVoxels * K > kParallelElements)
				for (long long i = 0; i < sliceVoxels; ++i)
				{
					// The cast keeps the index intact because compute refuses more than 256
					// classes for a label map, which leaves indices 0 to 255.
					out[i] = (unsigned char)ML::firstLargestChannel(q + size_t(i) * size_t(K), K);
				}
				// Progress is added after the parallel loop has finished, so a single thread
				// touches the share.
				share.add(double(sliceVoxels));
			}
			return labels;
		}
	}

	// The two lists decide which parameters configuration writes, and they point at this object's
	// own members. The ranges set below do not replace the checks in compute, which tests the
	// values again before using them.
	ConvolutionalCRFAlgorithm::ConvolutionalCRFAlgorithm(const SharedImageSet* image, const SharedImageSet* labelScores)
		: m_basic{&radius, &downsampling, &adaptiveness, &smoothWeight, &outputMode, &showAdvancedControls}
		, m_advanced{&appearanceSigma,	&smoothnessSigma, &labelCompatibilites, &negativeLabelScore,
					 &positiveLabelScore, &maxNumIter,		&convergenceThreshold}
		, m_labelScores(labelScores)
		, m_image(image)
	{
		radius.setLabel("Window Radius");
		radius.setRange(1, 15);
		radius.setAttribute("suffix", "px");
		downsampling.setLabel("Downsampling");
		downsampling.setRange(0, 10);
		downsampling.setAttribute("step", "2");
		adaptiveness.setLabel("Adaptiveness");
		adaptiveness.setRange(0.0f, 1.0f);
		adaptiveness.setAttribute("step", "0.01");
		smoothWeight.setLabel("Smoothness");
		smoothWeight.setRange(0.0f, 1.0f);
		smoothWeight.setAttribute("step", "0.01");
		outputMode.setLabel("Output");
		outputMode.setAttribute("values", "Labelmap, Probability");
		outputMode.setRange(Labelmap, Probability);
		outputMode.paramType = PropertiesDetail::ParamType::Enumeration;
		showAdvancedControls.setLabel("Show Advanced Controls");
		appearanceSigma.setLabel("Appearance Sigma");
		appearanceSigma.setRange(0.01f, 2.0f);
		appearanceSigma.setAttribute("step", "0.05");
		smoothnessSigma.setLabel("Smoothness Sigma");
		smoothnessSigma.setRange(0.1f, 5.0f);
		smoothnessSigma.setAttribute("step", "0.05");
		labelCompatibilites.setLabel("Label Compatibilities");
		negativeLabelScore.setLabel("Negative Label Score");
		negativeLabelScore.setAttribute("step", "0.1");
		positiveLabelScore.setLabel("Positive Label Score");
		positiveLabelScore.setAttribute("step", "0.1");
		maxNumIter.setLabel("Max Number of Iterations");
		maxNumIter.setRange(0, 100000);
		convergenceThreshold.setLabel("Convergence Threshold");
		convergenceThreshold.setRange(0.0f, 1.0f);
		convergenceThreshold.setAttribute("step", "0.001");
		const Image* focused = image ? image->img(-1) : nullptr;
		// A volume adds a third dimension to the window, so it starts with radius 3 in place of
		// the default 5 to hold down the kernel size. The iteration count set here equals its
		// default.
		if (focused && focused->slices() > 1)
		{
			radius.setValue(3);
			maxNumIter.setValue(10);
		}
	}

	ConvolutionalCRFAlgorithm::~ConvolutionalCRFAlgorithm() = default;

	bool ConvolutionalCRFAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 2)
			return false;
		const auto sets = data.getImages();
		// getImages returns the image sets alone, so a smaller count means that one of the two
		// items is something else.
		if (int(sets.size()) != data.size())
			return false;
		const SharedImageSet* image = sets[0];
		const SharedImageSet* scores = sets[1];
		if (scores->modality() != Data::LABEL && scores->modality() != Data::NONE)
			return false;
		const Image* a = image->img(-1);
		const Image* b = scores->img(-1);
		if (!a || !b || a->dimension() != b->dimension() || image->size() != scores->size())
			return false;
		if (!crfLabelGridMismatch(*image, *scores).empty())
			return false;
		// A null pointer turns the call into a mere test. Otherwise the caller receives a new
		// algorithm that refers to both sets without owning them.
		if (algorithm)
			*algorithm = new ConvolutionalCRFAlgorithm(image, scores);
		return true;
	}

	void ConvolutionalCRFAlgorithm::setInput(const SharedImageSet* image, const SharedImageSet* labelScores)
	{
		// The sets are borrowed, so they have to stay alive until compute has finished with them.
		m_image = image;
		m_labelScores = labelScores;
	}

	void ConvolutionalCRFAlgorithm::configure(const Properties* properties)
	{
		for (ParameterBase* p : m_basic)
			p->configure(properties);
		// Advanced parameters are read even while they are hidden, whereas configuration writes
		// them only when showAdvancedControls is on.
		for (ParameterBase* p : m_advanced)
			p->configure(properties);
	}

	void ConvolutionalCRFAlgorithm::configuration(Properties* properties) const
	{
		for (const ParameterBase* p : m_basic)
			p->configuration(properties);
		if (showAdvancedControls.value)
			for (const ParameterBase* p : m_advanced)
				p->configuration(properties);
	}

	std::vector<float> ConvolutionalCRFAlgorithm::compatibilityMatrix(const std::string& text, int classes)
	{
		const size_t K = size_t(std::max(classes, 0));
		std::vector<float> mu(K * K, 1.0f);
		for (size_t k = 0; k < K; ++k)
			mu[k * K + k] = 0.0f;
		if (text.empty())
			return mu;
		for (const Triple& triple : findTriples(text))
		{
			const auto a = parseNumber<int>(triple.a);
			const auto b = parseNumber<int>(triple.b);
			const auto v = parseNumber<float>(triple.value);
			// The runs hold digits, yet a number can still fail to parse: "99999999999" exceeds
			// int, and a value of "-" is no number. Such a triple is skipped and the others still
			// count.
			if (!a || !b || !v)
			{
				QV_LOG(Log::Warning, logCategory, "Invalid label compatibility '" + triple.text + "' is skipped");
				continue;
			}
			if (*a < 0 || *a >= classes || *b < 0 || *b >= classes)
			{
				QV_LOG(Log::Warning, logCategory,
					   "Invalid label pair (" + std::to_string(*a) + ", " + std::to_string(*b) + ") for input with " +
						   std::to_string(classes) + " classes");
				continue;
			}
			// Both orders are written to keep the matrix symmetric: with K = 3, "0, 2, 0.5" sets
			// elements 2 and 6. A later triple for the same pair overwrites an earlier one, and a
			// pair of equal classes replaces the 0 on the diagonal.
			mu[size_t(*a) * K + size_t(*b)] = *v;
			mu[size_t(*b) * K + size_t(*a)] = *v;
		}
		return mu;
	}

	std::unique_ptr<SharedImageSet> ConvolutionalCRFAlgorithm::extractUnary(const SharedImageSet& labelScores) const
	{
		const SharedImage* focused = labelScores.get(-1);
		const SharedImage* reference = m_normalized ? m_normalized->get(-1) : nullptr;
		if (!focused || !reference)
		{
			logCrfError("labelScores or the image has no frame");
			return nullptr;
		}
		const ImageDescriptor scoreDesc = focused->descriptor();
		ImageDescriptor desc = reference->descriptor();
		// The element type comes from the normalised image, but spacing, dimensions and channel
		// count follow the scores. The frames thus describe the grid the scores were given on
		// until they are resampled below.
		desc.setSpacing(scoreDesc.spacing, scoreDesc.isMetric);
		auto unary = std::make_unique<SharedImageSet>();

		if (isLabelMap(labelScores))
		{
			if (scoreDesc.channels > 1)
			{
				logCrfError("labelScores appears to be a labelmap but has more than one channel");
				return nullptr;
			}
			// The largest label is searched over all frames first, because every frame needs the
			// same channel count. Frames with maxima 2 and 4 both get K = 5, which also keeps the
			// index l[v] below K.
			int largest = 0;
			for (int i = 0; i < labelScores.size(); ++i)
			{
				const auto* labels = dynamic_cast<const TypedImage<unsigned char>*>(labelScores.mem(i));
				if (!labels)
				{
					logCrfError("labelScores appears to be a labelmap but its elements are not unsigned 8-bit");
					return nullptr;
				}
				largest = std::max(largest, int(labels->range()[1]));
			}
			const int K = largest + 1;
			desc.setDimensions(scoreDesc.dimensions(), K);
			const float negative = negativeLabelScore.value, positive = positiveLabelScore.value;
			for (int i = 0; i < labelScores.size(); ++i)
			{
				// The loop above has checked the type of each frame, so the plain cast is enough.
				const auto* labels = static_cast<const TypedImage<unsigned char>*>(labelScores.mem(i));
				auto frame = TypedImage<float>::create(desc);
				if (!frame)
					return nullptr;
				const unsigned char* l = labels->pointer();
				float* out = frame->pointer();
				const long long n = (long long)desc.size();
#pragma omp parallel for schedule(static) if (n > 65536)
				for (long long v = 0; v < n; ++v)
				{
					float* channels = out + size_t(v) * size_t(K);
					// With K = 3, label 1 and the default scores, a voxel gets -1, 1, -1.
					std::fill(channels, channels + K, negative);
					channels[l[v]] = positive;
				}
				unary->add(std::shared_ptr<MemImage>(std::move(frame)));
			}
		}
		else
		{
			// Scores of any element type are read as float true values.
			const bool single = scoreDesc.channels == 1;
			desc.setDimensions(scoreDesc.dimensions(), single ? 2 : scoreDesc.channels);
			for (int i = 0; i < labelScores.size(); ++i)
			{
				const MemImage* source = labelScores.mem(i);
				auto scores = source ? ImageProcessing::createFloat(*source, ImageProcessing::TrueValues) : nullptr;
				// Frames are compared with the one the descriptor was taken from, since a single
				// channel count and size has to hold for the whole set.
				if (!scores || scores->channels() != scoreDesc.channels || scores->dimensions() != scoreDesc.dimensions())
				{
					logCrfError("The frames of labelScores differ in size or channels");
					return nullptr;
				}
				if (!single)
				{
					scores->setSpacing(scoreDesc.spacing, scoreDesc.isMetric);
					unary->add(std::shared_ptr<MemImage>(std::move(scores)));
					continue;
				}
				auto frame = TypedImage<float>::create(desc);
				if (!frame)
					return nullptr;
				const float* p = scores->pointer();
				float* out = frame->pointer();
				const long long n = (long long)desc.size();
#pragma omp parallel for schedule(static) if (n > 65536)
				for (long long v = 0; v < n; ++v)
				{
					// A single channel is taken as the score of class 1, and class 0 gets the
					// rest: 0.8 becomes 0.2 and 0.8.
					out[2 * v] = 1.0f - p[v];
					out[2 * v + 1] = p[v];
				}
				unary->add(std::shared_ptr<MemImage>(std::move(frame)));
			}
		}

		for (int i = 0; i < unary->size(); ++i)
			unary->setMatrix(i, m_normalized->matrix(std::min(i, m_normalized->size() - 1)));
		// Channels differ by nature (classes against features): only the grid decides.
		const Image* u = unary->img(-1);
		const Image* r = reference->img();
		if (!(u->compatible(*r, true, false, false) && u->spacing() == r->spacing()))
		{
			// This component names the grid to resample onto. It holds a plain pointer, so
			// m_normalized must stay in place until process returns.
			unary->components().add(std::make_unique<ML::ReferenceImageDataComponent>(m_normalized.get()));
			unary = ML::ResampleToInputOperation().process(std::move(unary));
			if (!unary)
				return nullptr;
		}
		auto result = unary->clone(SharedImageSet::NoFrames);
		for (int i = 0; i < unary->size(); ++i)
			result->add(unary->getShared(i), unary->matrix(i));
		return result;
	}

	void ConvolutionalCRFAlgorithm::compute()
	{
		// This status remains when the run ends on a logged error, except for a failed allocation
		// of a probability frame, which sets its own.
		setStatus(2);
		// One bar for the whole run, open before any work and moved by the voxels each phase
		// visits: the float copy, the normalisation and the unary scores one pass each, the
		// inference of a frame a pass for its weights and softmax and one per planned iteration
		// (a frame that converges early counts its remaining iterations as done), and the label
		// map one pass, slice by slice.
		Progress::Task task(progress(), 1000, "Frame processing");
		if (radius.value < 1)
			return logCrfError("Radius must be >= 1, got: " + std::to_string(radius.value));
		if (maxNumIter.value < 0)
			return logCrfError("Maximum number of iterations must be >= 0, got: " + std::to_string(maxNumIter.value));
		// Written as a negated comparison so that NaN is refused too. An infinite sigma passes
		// here and is caught by the finite check below.
		if (!(appearanceSigma.value > 0.0f) || !(smoothnessSigma.value > 0.0f))
			return logCrfError("Sigma parameters must be > 0");
		if (outputMode.value != Labelmap && outputMode.value != Probability)
			return logCrfError("Output mode must be 0 (Labelmap) or 1 (Probability), got: " +
							   std::to_string(int(outputMode.value)));
		for (const Parameter<float>* p : {&adaptiveness, &smoothWeight, &appearanceSigma, &smoothnessSigma,
										  &convergenceThreshold, &negativeLabelScore, &positiveLabelScore})
			if (!std::isfinite(p->value))
				return logCrfError(p->name() + " must be a finite number, got: " + String::number(p->value));
		if (!m_image || !m_labelScores || m_image->empty() || m_labelScores->empty())
			return logCrfError("The image and labelScores need at least one frame each");
		// Gaps are filled from finite neighbours, so a frame without a single finite voxel could
		// not be repaired. The loop also makes sure that each mem(i) exists, which the score check
		// further down relies on when it dereferences it.
		for (const SharedImageSet* set : {m_image, m_labelScores})
			for (int i = 0; i < set->size(); ++i)
				if (const MemImage* values = set->mem(i); !values || !hasFiniteVoxel(*values))
					return logCrfError(std::string("Cannot refine frame ") + std::to_string(i) + " of " +
									   (set == m_image ? "the image" : "labelScores") + ": " + kNoFiniteVoxelMessage);
		if (std::string why = crfLabelGridMismatch(*m_image, *m_labelScores); !why.empty())
			return logCrfError("The label map does not lie on the image's grid: " + why);

		// Scores are treated more strictly than the image: one NaN or infinite score ends the run,
		// while such intensities are replaced. Label maps are exempt because bytes cannot hold
		// these values.
		if (!isLabelMap(*m_labelScores))
			for (int i = 0; i < m_labelScores->size(); ++i)
				if (const size_t broken = nonFiniteCount(*m_labelScores->mem(i)); broken > 0)
					return logCrfError("Cannot refine frame " + std::to_string(i) + ": labelScores holds " +
									   std::to_string(broken) + " NaN or infinite scores");

		double voxels = 0.0;
		for (int i = 0; i < m_image->size(); ++i)
			voxels += double(m_image->img(i)->descriptor().size());
		const double framePasses = 1.0 + double(maxNumIter.value);
		const double labelPasses = outputMode.value == Labelmap ? 1.0 : 0.0;
		// For 10,000 voxels, 10 iterations and a label map, the total is 10,000 * (3 + 11 + 1) =
		// 150,000 voxel visits. A new phase has to be counted here as well as in its own add call,
		// or the bar would run ahead.
		WorkShare work(task, voxels * (3.0 + framePasses + labelPasses));
		const auto cancelled = [&] {
			if (!task.wasCanceled())
				return false;
			setStatus(Cancelled);
			return true;
		};

		if (cancelled())
			return;
		// The input is const and the following steps change pixels, so they work on a full copy. A
		// failure in any of them leaves copy null, and the later steps pass that on to the one
		// error message below.
		auto copy = m_image->clone(SharedImageSet::FullCopy);
		copy = copy ? ML::MakeFloatOperation().process(std::move(copy)) : nullptr;
		work.add(voxels);
		if (cancelled())
			return;
		if (copy && !standInForHostileIntensities(*copy))
			copy.reset();
		copy = copy ? ML::NormalizeNormalOperation(false, 0.0).process(std::move(copy)) : nullptr;
		if (!copy)
			return logCrfError("Cannot make the normalised copy of the image");
		m_normalized = std::move(copy);
		work.add(voxels);
		if (cancelled())
			return;

		auto unary = extractUnary(*m_labelScores);
		if (!unary)
			return;
		m_unary = std::move(unary);
		work.add(voxels);

		const int N = m_normalized->size();
		const ImageDescriptor imageDesc = m_normalized->get(-1)->descriptor();
		const int W = imageDesc.width, H = imageDesc.height, D = imageDesc.slices, C = imageDesc.channels;
		const int K = m_unary->get(-1)->descriptor().channels;
		// Surplus score frames are accepted and ignored, since the loop below runs over the
		// image's frames.
		if (m_unary->size() < N)
			return logCrfError("labelScores has fewer frames than the image");
		if (outputMode.value == Labelmap && K > 256)
			return logCrfError(std::to_string(K) + " classes do not fit an unsigned 8-bit label map: choose the output "
							   "Probability or give at most 256 score channels");
		ImageDescriptor outDesc = imageDesc;
		outDesc.setDimensions({W, H, D}, K);

		m_probabilities = std::make_unique<SharedImageSet>();

		const ConvolutionalCRFGrid grid(W, H, D, downsampling.value, radius.value);
		// The size is checked before the inference object is built. The grid alone is enough to
		// compute it.
		if (grid.kernelElements() > MaxKernelElements)
			return logCrfError("Configuration would create a kernel of size greater than 4Gb. Please increase "
							"downsampling or reduce radius.");

		ConvolutionalCRFSettings settings;
		settings.adaptiveness = adaptiveness.value;
		settings.smoothWeight = smoothWeight.value;
		settings.appearanceSigma = appearanceSigma.value;
		settings.smoothnessSigma = smoothnessSigma.value;
		settings.maxNumIter = maxNumIter.value;
		settings.convergenceThreshold = convergenceThreshold.value;
		// One object serves all frames, so K, the channel count and the grid have to hold for each
		// of them.
		ConvolutionalCRFInference inference(grid, C, K, settings, compatibilityMatrix(labelCompatibilites.value, K));

		for (int i = 0; i < N; ++i)
		{
			const auto* image = dynamic_cast<const TypedImage<float>*>(m_normalized->mem(i));
			const auto* scores = dynamic_cast<const TypedImage<float>*>(m_unary->mem(i));
			if (!image || !scores || scores->dimensions() != image->dimensions() || scores->channels() != K)
				return logCrfError("Frame " + std::to_string(i) + " of the unary scores does not fit the image");
			auto frame = TypedImage<float>::create(outDesc);
			if (!frame)
			{
				setStatus(OutOfMemoryHost);
				return logCrfError("Not enough memory for the probabilities of frame " + std::to_string(i));
			}
			// The frame's share of the bar is its voxels times the weight pass and the planned
			// iterations, matching what framePasses put into the total.
			WorkShareProgress frameProgress(work, double(grid.fullVoxels()) * framePasses);
			// A false result is treated as cancellation, and the frame being worked on is
			// discarded.
			if (!inference.run(image->pointer(), scores->pointer(), frame->pointer(), &frameProgress, N == 1))
			{
				setStatus(Cancelled);
				return;
			}
			m_probabilities->add(std::shared_ptr<MemImage>(std::move(frame)));
		}
		for (int i = 0; i < m_probabilities->size(); ++i)
			m_probabilities->setMatrix(i, m_image->matrix(i));

		if (outputMode.value == Labelmap)
		{
			auto labels = m_probabilities->clone(SharedImageSet::NoFrames);
			if (!labels)
				return logCrfError("Cannot make the label map of the probabilities");
			labels->setModality(Data::LABEL);
			for (int i = 0; i < m_probabilities->size(); ++i)
			{
				if (cancelled())
					return;
				auto frame = crfArgMax(static_cast<const TypedImage<float>&>(*m_probabilities->mem(i)), work);
				if (!frame)
					return logCrfError("Cannot make the label map of the probabilities");
				labels->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(frame))),
							m_probabilities->matrix(i));
			}
			// The probabilities are given up only after all label frames exist, as their pixels
			// and matrices are read until then.
			m_probabilities.reset();
			m_labelMap = std::move(labels);
			m_labelMap->setMatrix(m_image->matrix());
		}
		task.advanceTo(task.steps());
		setStatus(Success);
	}

	OwningDataList ConvolutionalCRFAlgorithm::takeOutput()
	{
		OwningDataList list;
		// The mode is read again here, so it must not change between compute and this call, or the
		// member that holds no result would be handed over. The move empties the member, so each
		// result can be taken once.
		if (outputMode.value == Labelmap)
			list.add(std::move(m_labelMap));
		else
			list.add(std::move(m_probabilities));
		return list;
	}
}
