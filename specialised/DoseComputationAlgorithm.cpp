/*
 * Builds a dose map from one CT and one activity volume by summing a separate convolution for each
 * tissue class. The run looks up one kernel file per class and makes a finite float copy of the
 * activity. For each class it then thresholds the CT into a mask, resamples the mask against the
 * activity, convolves the activity on the GPU, masks the result and adds it to a common
 * accumulator. Any failing step ends the run with an error status, and the output is stored only
 * after the last class has succeeded.
 */
#include "specialised/DoseComputationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlConvolutionFilter.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/algorithm/AlgorithmUtils.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/MetaImageIO.h"
#include "sdk/lib/processing/ApplyMaskAlgorithm.h"
#include "sdk/lib/processing/BasicImageProcessing.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/ImageResamplingAlgorithm.h"

#include <QDir>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

#include <exception>

namespace Quorvane
{
	namespace
	{
		// GL sampler codes: nearest filtering, and clamping to a border colour outside the image.
		constexpr unsigned int doseNearestFilter = 9728;
		constexpr unsigned int doseClampToBorder = 33069;

		/// The activity frame to convolve: a float copy of its true values, so that the convolution,
		/// the class images and the sum keep every activity whatever its element type and value
		/// mapping; NaN and infinite values become 0 and add nothing (warned, with their count).
		/// Null (logged) when it has no finite value or no pixels.
		std::shared_ptr<const SharedImage> doseFiniteActivity(const SharedImage& frame)
		{
			const MemImage* mem = frame.mem();
			const size_t bad = mem ? nonFiniteCount(*mem) : 0;
			// An image with zero elements ends here as well, since its count of 0 bad values
			// equals its element count.
			if (!mem || bad == mem->elementCount())
			{
				QV_LOG(Log::Error, "", std::string("The activity image cannot give a dose: ") +
										   (mem ? kNoFiniteVoxelMessage : "it has no pixels"));
				return nullptr;
			}
			std::shared_ptr<TypedImage<float>> values = ImageProcessing::createFloat(*mem, ImageProcessing::TrueValues);
			if (!values)
			{
				QV_LOG(Log::Error, "", "Not enough memory for the activity's working copy");
				return nullptr;
			}
			if (bad > 0)
			{
				float* v = values->pointer();
				// One NaN or infinity would spread through the convolution to each voxel within
				// the kernel's reach, so these values are zeroed before any filtering.
				for (size_t i = 0, n = values->elementCount(); i < n; ++i)
					if (!std::isfinite(v[i]))
						v[i] = 0.f;
				QV_LOG(Log::Warning, "", std::to_string(bad) + " activity voxels are NaN or infinite; they are left out of the dose");
			}
			auto copy = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(values)));
			// The copy takes over the frame's matrix so that it keeps the same placement in space.
			copy->setMatrix(frame.matrix());
			return copy;
		}
	}

	// The ranges run upwards and meet end to end; CT values below -1000 or above 6000 lie in none
	// of them. The names are more than labels: kernelPaths uses them as file name prefixes. The
	// open-ended treatment of bone in addClass depends on it staying last.
	DoseComputationAlgorithm::DoseComputationAlgorithm(SharedImageSet* ct, SharedImageSet* activity)
		: m_ct(ct)
		, m_activity(activity)
		, m_classes{{"air", -1000, -800}, {"lung", -800, -300}, {"fat", -300, 0}, {"tissue", 0, 100}, {"bone", 100, 6000}}
	{
		configureDefaults();
	}

	DoseComputationAlgorithm::~DoseComputationAlgorithm() = default;

	// The data fits only with exactly one CT and one NM volume. With a null algorithm pointer the
	// call just answers that question; otherwise the caller receives a new object through a raw
	// pointer.
	bool DoseComputationAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto ct = data.getImages(Data::VOLUME, Data::CT);
		const auto activity = data.getImages(Data::VOLUME, Data::NM);
		if (ct.size() != 1 || activity.size() != 1)
			return false;
		if (algorithm)
			*algorithm = new DoseComputationAlgorithm(ct[0], activity[0]);
		return true;
	}

	void DoseComputationAlgorithm::configure(const Properties* properties)
	{
		if (properties)
			properties->param("kernelsDirectory", m_kernelsDirectory);
	}

	void DoseComputationAlgorithm::configuration(Properties* properties) const
	{
		if (properties)
			properties->setParam("kernelsDirectory", m_kernelsDirectory);
	}

	// The paths come back in the order of m_classes, because computeSteps pairs them by index. One
	// missing kernel empties the whole list, so a dose is never summed from only some of the
	// classes.
	std::vector<std::string> DoseComputationAlgorithm::kernelPaths() const
	{
		// An empty setting names no directory (not the working directory).
		QStringList entries;
		if (!m_kernelsDirectory.empty())
			entries = QDir(QString::fromStdString(m_kernelsDirectory)).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
		std::vector<std::string> paths;
		for (const Convolution& tissue : m_classes)
		{
			const QString prefix = QString::fromStdString(tissue.name);
			// The entries are sorted by name, so the first match is the same on each run: of
			// bone_a.mhd and bone_b.mhd, the former is taken. The prefix ignores case but the
			// extension does not, so lung.MHD is not found.
			const auto match = std::find_if(entries.begin(), entries.end(), [&](const QString& entry) {
				return entry.startsWith(prefix, Qt::CaseInsensitive) && entry.endsWith(".mhd", Qt::CaseSensitive);
			});
			if (match == entries.end())
			{
				QV_LOG(Log::Error, "", "Could not find kernel file for " + tissue.name);
				return {};
			}
			paths.push_back(m_kernelsDirectory + "/" + match->toStdString());
		}
		return paths;
	}

	// tissue must be an element of m_classes itself, not a copy, because the last class is
	// recognised by its address. The accumulator is written only in the final step, so a false
	// return leaves it untouched. A successful call advances the task by four steps.
	bool DoseComputationAlgorithm::addClass(const Convolution& tissue, const std::string& kernelPath,
											const SharedImage& activity, std::vector<float>& accumulator,
											Progress::Task& task)
	{
		// Neighbouring classes share a bound: each class ends just below it (the last one includes
		// it), so that a voxel on a bound is counted once.
		const bool last = &tissue == &m_classes.back();
		// For fat the upper bound becomes the largest double below 0, so a CT value of exactly 0
		// belongs to tissue alone. Bone keeps its bound of 6000 unchanged.
		const double upper = last ? tissue.upper : std::nextafter(tissue.upper, -std::numeric_limits<double>::infinity());
		Properties thresholdProperties;
		thresholdProperties.setParam("createNew", 1);
		thresholdProperties.setParam("mode", 4);
		thresholdProperties.setParam("insideInterval", 1);
		thresholdProperties.setParam("lowerThreshold", tissue.lower);
		thresholdProperties.setParam("upperThreshold", upper);
		DataList ctList;
		ctList.add(m_ct);
		auto thresholded = AlgorithmUtils::execute<BasicImageProcessing>(ctList, thresholdProperties);
		if (!thresholded || thresholded->size() != 1)
		{
			QV_LOG(Log::Error, "", "Error during execution of thresholding algorithm");
			return false;
		}
		std::unique_ptr<SharedImageSet> mask = thresholded->extractFirstImage();
		if (!mask)
		{
			QV_LOG(Log::Error, "", "Error during execution of thresholding algorithm");
			return false;
		}
		task.incrementStep();

		Properties resamplingProperties;
		resamplingProperties.setParam("Create New Image", 0);
		resamplingProperties.setParam("Interpolation Mode", 1);
		resamplingProperties.setParam("Reduction Mode", 1);
		DataList resamplingList;
		resamplingList.add(mask.get());
		resamplingList.add(m_activity);
		// Only the success of the call is tested here; the later steps go on using the mask set
		// itself, which is why no new image is requested.
		if (!AlgorithmUtils::execute<ImageResamplingAlgorithm>(resamplingList, resamplingProperties))
		{
			QV_LOG(Log::Error, "", "Error during execution of resampling algorithm");
			return false;
		}
		task.incrementStep();

		// The output image takes the activity's descriptor, so it has one value for each activity
		// voxel, as the accumulator requires.
		auto classImage = std::make_shared<SharedImage>(std::make_unique<GlImage>(activity.descriptor()));
		auto classSet = std::make_unique<SharedImageSet>(classImage);
		classSet->setMatrix(m_activity->matrix());
		classSet->setModality(Data::NM);

		auto kernelSet = MetaImageIO::read(kernelPath);
		// The pointer refers to an image held by kernelSet, which therefore has to outlive its use
		// by the filter.
		const MemImage* kernel =
			kernelSet.ok() && kernelSet.value() && !kernelSet.value()->empty() ? kernelSet.value()->mem(0) : nullptr;
		if (!kernel)
		{
			QV_LOG(Log::Error, "", "Could not read kernel file " + kernelPath);
			return false;
		}
		// A single bad kernel value would reach practically the whole convolved image, so the file
		// is rejected instead of repaired as the activity is.
		if (const size_t bad = nonFiniteCount(*kernel))
		{
			QV_LOG(Log::Error, "", "Kernel file " + kernelPath + " holds " + std::to_string(bad) +
									   " values that are NaN or infinite");
			return false;
		}
		{
			GlConvolutionFilter filter(nullptr, false);
			filter.setKernel(*kernel);
			// Nearest filtering makes the filter read stored voxel values without blending, and
			// the zero border colour makes everything outside the image count as no activity.
			filter.inputSampler().setFilter(doseNearestFilter, doseNearestFilter);
			filter.inputSampler().setWrap(doseClampToBorder);
			filter.inputSampler().setBorderColor(Eigen::Vector4f::Zero());
			if (!filter.good())
			{
				QV_LOG(Log::Error, "", "Invalid filter " + kernelPath + "; make sure it's a one-channel image with odd dimensions");
				return false;
			}
			const GlImage* input = activity.gl();
			GlImage* output = classImage->gl();
			if (!input || !output || !filter.compute(*input, *output))
			{
				QV_LOG(Log::Error, "", "Convolution with kernel " + kernelPath + " failed");
				return false;
			}
		}
		// The filter wrote to the GL image only, so the change is flagged before the mask step and
		// the read through mem below.
		classImage->setDirtyGl();
		task.incrementStep();

		Properties maskProperties;
		// Cropping must stay off: the sum below pairs voxels by index, which works only while the
		// class image keeps the activity's full size.
		maskProperties.setParam("Crop automatically", 0);
		maskProperties.setParam("Create new image", 0);
		DataList maskList;
		maskList.add(classSet.get());
		maskList.add(mask.get());
		if (!AlgorithmUtils::execute<ApplyMaskAlgorithm>(maskList, maskProperties))
		{
			QV_LOG(Log::Error, "", "Error during execution of mask algorithm");
			return false;
		}

		// The class image holds the convolved true values as floats (the working copy's type).
		const auto* masked = dynamic_cast<const TypedImage<float>*>(classSet->mem(-1));
		// The cast yields null for another pixel type, and the count check keeps the loop below
		// inside both arrays.
		if (!masked || masked->elementCount() != accumulator.size())
		{
			QV_LOG(Log::Error, "", "The convolved image of class " + tissue.name + " cannot be read");
			return false;
		}
		const float* values = masked->pointer();
		// The scaling and the addition are done in double with a single rounding, and the result
		// is then rounded to float once per class.
		for (size_t i = 0; i < accumulator.size(); ++i)
			accumulator[i] = float(std::fma(double(values[i]), m_factor, double(accumulator[i])));
		task.incrementStep();
		return true;
	}

	void DoseComputationAlgorithm::compute()
	{
		// Failures of the platform steps (memory, GL) end the run like any other failure.
		try
		{
			computeSteps();
		}
		catch (const std::exception& e)
		{
			QV_LOG(Log::Error, "", std::string("DoseComputation failed: ") + e.what());
			setStatus(Error);
		}
	}

	void DoseComputationAlgorithm::computeSteps()
	{
		// The status starts as an error so that each early return below reports failure without
		// setting it again; only the last line changes it to success.
		setStatus(Error);
		const std::vector<std::string> paths = kernelPaths();
		if (paths.empty())
			return;
		if (!m_ct || !m_activity || m_ct->empty() || m_activity->empty() || !m_activity->get(-1))
		{
			QV_LOG(Log::Error, "", "No CT or activity image");
			return;
		}
		// The guard has to live until the end of the method, since addClass runs its filters in
		// this context.
		GL::ContextGuard context;
		if (!context.isValid())
		{
			QV_LOG(Log::Error, "", "The dose kernels need an OpenGL context");
			return;
		}
		std::shared_ptr<const SharedImage> activity = doseFiniteActivity(*m_activity->get(-1));
		if (!activity)
			return;
		ImageDescriptor desc = activity->descriptor();
		// With shift 0 and scale 1 the stored floats are the dose values themselves, whatever
		// mapping the activity used.
		desc.pixelType = PixelType::Float;
		desc.shift = 0.0;
		desc.scale = 1.0;
		// The dose image is allocated before the class loop, so a lack of memory shows up before
		// any convolution is done.
		auto dose = TypedImage<float>::zeros(desc);
		if (!dose)
		{
			QV_LOG(Log::Error, "", "Not enough memory for the dose map");
			return;
		}
		std::vector<float> accumulator(desc.elementCount(), 0.f);
		Progress::Task task(progress(), int(m_classes.size()) * stepsPerClass, "Computing the dose...");
		// The first class that fails ends the run, and the partial sum is discarded with the local
		// accumulator.
		for (size_t k = 0; k < m_classes.size(); ++k)
			if (!addClass(m_classes[k], paths[k], *activity, accumulator, task))
				return;
		std::copy(accumulator.begin(), accumulator.end(), dose->pointer());
		auto output = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(dose)));
		output->setModality(Data::NM);
		output->setMatrix(m_activity->matrix());
		// The member is replaced only here, so a failed run does not overwrite an output from an
		// earlier one.
		m_output = std::move(output);
		setStatus(Success);
	}

	OwningDataList DoseComputationAlgorithm::takeOutput()
	{
		// Ownership passes to the caller, so the result can be taken once per run.
		return OwningDataList(std::move(m_output));
	}
}
