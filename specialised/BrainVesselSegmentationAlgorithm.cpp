/*
 * Turns two MR volumes and one or two label maps into a vessel label map. compute() checks the
 * inputs and catches exceptions around computeVessels(), which builds the brain mask with
 * processBrainMask(), brings both volumes onto one grid, masks them, and then subtracts, smooths
 * and thresholds. The helpers at the top signal failure with null or false, so each step tests its
 * predecessor and stops at the first failure. The result waits in m_output until takeOutput()
 * hands it over, so compute() has to run first.
 */
#include "specialised/BrainVesselSegmentationAlgorithm.h"

#include "imagemath/ImageMath.h"
#include "labelmap/LabelToMeshAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/gl/GlAnisotropicDiffusionFilter.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ApplyMaskAlgorithm.h"
#include "sdk/lib/processing/ConnectedComponentsAlgorithm.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/ImageResamplingAlgorithm.h"
#include "sdk/lib/processing/MeshToLabelMapAlgorithm.h"
#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"

#include <cmath>
#include <exception>

namespace Quorvane
{
	namespace
	{
		void logVesselError(const std::string& text) { QV_LOG(Log::Error, "", text); }

		/// `image` when it lies on the grid of `reference`, else resampled onto it; null (logged)
		/// when that fails.
		std::shared_ptr<SharedImage> vesselOnGridOf(const std::shared_ptr<SharedImage>& image, const SharedImage& reference,
													int interpolation, const std::string& what)
		{
			// A matching grid returns the same object, not a copy, so the caller then shares the
			// pixels with whoever else holds the image.
			if (sameWorldGrid(&reference, image.get()))
				return image;
			std::shared_ptr<SharedImage> resampled = ImageResamplingAlgorithm::resampleOnto(
				*image, reference.descriptor(), reference.matrix(), interpolation, ImageResamplingAlgorithm::Lookup);
			// The message derives the target from `interpolation`: zero names the brain mask,
			// non-zero the first MR volume. A new caller with another pairing would log the wrong
			// grid.
			if (!resampled)
				logVesselError("The " + what + " cannot be resampled onto the grid of the " + (interpolation ? "first MR volume" : "brain mask"));
			return resampled;
		}

		/// `image` masked with `mask` (looked up by world position); null when that fails.
		std::shared_ptr<SharedImage> vesselApplyMask(const std::shared_ptr<SharedImage>& image,
													 const std::shared_ptr<SharedImage>& mask)
		{
			SharedImageSet images(image), maskSet(mask);
			ApplyMaskAlgorithm masking(&images, &maskSet);
			masking.p_createNew.setValue(false);
			masking.compute();
			// In place means the set's frame is replaced by the masked one.
			return masking.status() == Algorithm::Success ? images.getShared(0) : nullptr;
		}

		/// Morphology in place on every frame of `set`; false when it fails.
		bool vesselMorphology(SharedImageSet& set, int mode, int size)
		{
			MorphologicalOperationsAlgorithm morphology(&set);
			morphology.setOpSize(size);
			morphology.setOpMode(mode);
			morphology.setInPlace(true);
			morphology.compute();
			return morphology.status() == Algorithm::Success;
		}

		/// The reference that both volumes' copies are taken relative to: the middle of the two
		/// volumes' own references (0 for values that a float holds to their whole numbers).
		double vesselReference(const SharedImage& first, const SharedImage& second)
		{
			const MemImage* a = first.mem();
			const MemImage* b = second.mem();
			// Missing pixels give 0 here without a message; vesselFloatCopy then returns null for
			// that volume and the caller logs it.
			if (!a || !b)
				return 0.0;
			// Halving before adding keeps the sum of two huge references from overflowing.
			// Rounding gives a whole number: 100 and 201 give 50 + 100.5 = 150.5, hence 151.
			return std::round(ImageProcessing::floatReference(*a) / 2.0 + ImageProcessing::floatReference(*b) / 2.0);
		}

		/// A float copy of the true values of `frame` less `reference`, taken in double (scale 1,
		/// shift 0): only the difference of the two volumes is used, in which the reference
		/// cancels, while values beyond 2^24 keep their contrast.
		std::shared_ptr<SharedImage> vesselFloatCopy(const SharedImage& frame, double reference)
		{
			const MemImage* mem = frame.mem();
			// With a reference of 0 this copy is the result as it stands. Otherwise its elements
			// are overwritten from the source below, because subtracting from it would come too
			// late: 16777217 has already become 16777216 in a float.
			auto copy = mem ? ImageProcessing::createFloat(*mem, ImageProcessing::TrueValues) : nullptr;
			if (!copy)
				return nullptr;
			if (reference != 0.0)
			{
				// A true value is the stored one divided by the scale, less the shift: stored 300
				// with scale 2 and shift 10 is 140, and a reference of 100 leaves 40.
				const double scale = mem->scale(), shift = mem->shift();
				float* out = copy->pointer();
				Utils::typeSwitch(mem->type(), [&]<typename T>() {
					const T* in = static_cast<const TypedImage<T>*>(mem)->pointer();
					const long long n = (long long)mem->elementCount();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
					for (long long i = 0; i < n; ++i)
						out[i] = float((double(in[i]) / scale - shift) - reference);
				});
			}
			auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(copy)));
			// The pixel copy carries no position of its own here; the grid comparison and the mask
			// lookup by world position both depend on this matrix.
			image->setMatrix(frame.matrix());
			return image;
		}
	}

	BrainVesselSegmentationAlgorithm::BrainVesselSegmentationAlgorithm(const SharedImageSet* first,
																	   const SharedImageSet* second,
																	   const SharedImageSet* brainLabels,
																	   const SharedImageSet* secondLabels)
		: m_first(first)
		, m_second(second)
		, m_brainLabels(brainLabels)
		, m_secondLabels(secondLabels)
	{
		// The threshold is compared with a difference mapped onto 0 … 1, so values outside that
		// range would have no meaning.
		p_threshold.setRange(0.0, 1.0);
	}

	// Defined here because the header only forward-declares SharedImageSet, and destroying the
	// unique_ptr member needs the complete type.
	BrainVesselSegmentationAlgorithm::~BrainVesselSegmentationAlgorithm() = default;

	bool BrainVesselSegmentationAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 3 && data.size() != 4)
			return false;
		const auto mr = data.getImages(Data::VOLUME, Data::MR);
		const auto labels = data.getImages(Data::VOLUME, Data::LABEL);
		if (mr.size() != 2 || labels.empty() || labels.size() > 2)
			return false;
		// A null `algorithm` makes this a mere check. List order matters: the first MR volume is
		// subtracted from the second, and the first label map is the brain while the second is cut
		// out of it.
		if (algorithm)
			*algorithm = new BrainVesselSegmentationAlgorithm(mr[0], mr[1], labels[0], labels.size() == 2 ? labels[1] : nullptr);
		return true;
	}

	std::shared_ptr<SharedImage> BrainVesselSegmentationAlgorithm::processBrainMask(const SharedImage& brainLabels,
																					 const SharedImage* secondLabels)
	{
		const MemImage* labels = brainLabels.mem();
		// All labels merge into one mask: with whole-number labels, 0 falls below 0.5 while 1 and
		// 7 both lie above it.
		auto thresholded = labels ? ImageProcessing::createThresholded(*labels, 0.5, ImageProcessing::KeepAbove) : nullptr;
		if (!thresholded)
			return nullptr;
		auto S = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(thresholded)));
		S->setMatrix(brainLabels.matrix());
		// Held by value, because the steps below replace the image. It is put back on either
		// result, so the mask lies where the label map lies.
		const Eigen::Matrix4d M = S->matrix();
		SharedImageSet L(S);
		L.setModality(Data::LABEL);
		if (!vesselMorphology(L, MorphologicalOperationsAlgorithm::Closing, 9))
			return nullptr;

		// Meshing and filling the closed mask closes its cavities.
		LabelToMeshAlgorithm meshing(&L);
		meshing.p_labelMapMode.setValue(true);
		meshing.p_smoothing.setValue(10);
		meshing.compute();
		OwningDataList meshes = meshing.takeOutput();
		// `mesh` only points into `meshes`, which must therefore stay alive until the fill below
		// is done.
		const Mesh* mesh = nullptr;
		for (int i = 0; i < meshes.size() && !mesh; ++i)
			mesh = dynamic_cast<const Mesh*>(meshes.dataListView()[i]);
		if (meshing.status() != Algorithm::Success || !mesh)
		{
			logVesselError("The brain label map gives no brain surface (is it empty?)");
			return nullptr;
		}
		std::shared_ptr<SharedImage> filled = MeshToLabelMapAlgorithm::fill(*mesh, *L.get(-1), 1, 0);
		if (!filled)
			return nullptr;
		SharedImageSet F(filled);
		F.setModality(Data::LABEL);
		// Dilation has to precede the removal of the second label map; done afterwards, it would
		// grow the mask back over the voxels just cut out.
		if (!vesselMorphology(F, MorphologicalOperationsAlgorithm::Dilation, 9))
			return nullptr;
		std::shared_ptr<SharedImage> R = F.get(-1)->clone();
		R->setMatrix(M);
		if (!secondLabels)
			return R;

		// Remove the second label map's voxels, keep the largest remaining region and open it.
		// Any element type: its labelled (non-zero) voxels as an 8-bit mask on its own grid.
		const MemImage* secondMem = secondLabels->mem();
		auto labelled = secondMem ? ImageProcessing::createThresholded(*secondMem, 0.5, ImageProcessing::KeepAbove) : nullptr;
		if (!labelled)
			return nullptr;
		auto C = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(labelled)));
		C->setMatrix(secondLabels->matrix());
		// The subtraction below works element by element, so both masks need the same grid.
		// Nearest lookup keeps the mask two-valued, where interpolation would create fractions at
		// its border.
		C = vesselOnGridOf(C, *R, ImageResamplingAlgorithm::Nearest, "second label map");
		if (!C)
			return nullptr;
		{
			using namespace ImageMath;
			Array<SharedImage> r(*R), c(*C);
			// Computed in float and clamped at 0, because a voxel only in the second map gives 0 −
			// 1 = −1, which in unsigned 8-bit would wrap to 255 and join the mask.
			r = cast<uint8_t>(ImageMath::max(cast<float>(r) - cast<float>(c), Scalar<float>(0.0f)));
		}
		SharedImageSet remainder(R);
		ConnectedComponentsAlgorithm components(&remainder);
		// Cutting out the second map can leave several separate pieces; one is kept.
		components.setNumberOfLargestComponents(1);
		components.compute();
		OwningDataList kept = components.takeOutput();
		SharedImageSet* region = kept.dataListView().getImage();
		if (components.status() != Algorithm::Success || !region || !region->get(-1))
			return nullptr;
		// Opening follows the selection of the largest region, so pieces that it splits off at
		// thin bridges stay in the mask.
		if (!vesselMorphology(*region, MorphologicalOperationsAlgorithm::Opening, 5))
			return nullptr;
		// `region` belongs to `kept`, which ends with this function; the shared pointer keeps the
		// frame alive beyond it.
		std::shared_ptr<SharedImage> result = region->getShared(-1);
		result->setMatrix(M);
		return result;
	}

	void BrainVesselSegmentationAlgorithm::compute()
	{
		// The second label map is not tested because it is optional.
		if (!m_first || !m_second || !m_brainLabels || !m_first->get(-1) || !m_second->get(-1) || !m_brainLabels->get(-1))
		{
			logVesselError("Input for vessel segmentation not set");
			setStatus(InvalidInput);
			return;
		}
		// Nothing of the platform may escape into the host.
		try
		{
			computeVessels();
		}
		catch (const std::exception& e)
		{
			logVesselError(std::string("Vessel segmentation failed: ") + e.what());
			setStatus(InvalidInput);
		}
	}

	void BrainVesselSegmentationAlgorithm::computeVessels()
	{
		// Failure is the starting status, so the early returns below need not set one; Success is
		// set only after the last step.
		setStatus(InvalidInput);
		// The 4 matches the incrementStep calls below: mask, difference, smoothing and label map.
		// Adding or removing a stage means changing both.
		Progress::Task task(progress(), 4, "Computing Vessel Segmentation...");
		const SharedImage& firstFrame = *m_first->get(-1);
		// A second set without a frame is treated like no second set.
		std::shared_ptr<SharedImage> mask = processBrainMask(*m_brainLabels->get(-1), m_secondLabels ? m_secondLabels->get(-1) : nullptr);
		if (!mask)
		{
			logVesselError("No brain mask could be made from the label map");
			return;
		}
		task.incrementStep();

		// Both copies must use this one reference, since (b − r) − (a − r) = b − a holds only for
		// an equal r.
		const double reference = vesselReference(firstFrame, *m_second->get(-1));
		std::shared_ptr<SharedImage> A = vesselFloatCopy(firstFrame, reference);
		std::shared_ptr<SharedImage> B = vesselFloatCopy(*m_second->get(-1), reference);
		if (!A || !B)
			return logVesselError("The MR volumes have no pixels in memory");
		// Only the second volume is resampled, which keeps the result on the first one's grid.
		// This happens before masking, as interpolating a masked volume would blend masked and
		// unmasked values along the mask's border.
		B = vesselOnGridOf(B, *A, ImageResamplingAlgorithm::Linear, "second MR volume");
		if (!B)
			return;
		A = vesselApplyMask(A, mask);
		B = vesselApplyMask(B, mask);
		if (!A || !B)
			return logVesselError("The brain mask cannot be applied to the MR volumes");

		// D = B − A, both masked.
		auto difference = TypedImage<float>::create(A->descriptor());
		if (!difference)
			return logVesselError("Not enough memory for the difference image");
		auto D = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(difference)));
		D->setMatrix(A->matrix());
		{
			using namespace ImageMath;
			Array<SharedImage> d(*D), a(*A), b(*B);
			// The order sets the sign: a vessel at 200 in the first volume and 500 in the second
			// gives +300, and the final threshold keeps high values.
			d = b - a;
		}
		task.incrementStep();

		// Edge-preserving smoothing on the GPU.
		auto smoothedValues = ImageProcessing::createFloat(*D->mem(), ImageProcessing::KeepStoredValues);
		if (!smoothedValues)
			return logVesselError("Not enough memory for the smoothed difference");
		auto smoothed = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(smoothedValues)));
		smoothed->setMatrix(D->matrix());
		{
			GlImage* in = D->gl();
			GlImage* out = smoothed->gl();
			// Conductance 0.5 of the difference's own mean gradient: noise is smoothed, while the
			// vessel walls, far steeper than the mean, keep the vessels as thin as they are.
			GlAnisotropicDiffusionFilter diffusion(nullptr, 0, 50, 0.5, 0, 0.5);
			if (!in || !out || !diffusion.compute(*in, *out))
				return logVesselError("The anisotropic diffusion needs the GPU, which failed");
			// Marks the GPU side as the newer one, so that mem() below delivers the smoothed
			// values and not the unsmoothed copy made above.
			smoothed->setDirtyGl();
		}
		task.incrementStep();

		const MemImage* smoothedMem = smoothed->mem();
		// The threshold is relative to this image's own extremes, not a fixed intensity: with
		// differences from −100 to 300, 0.45 cuts at −100 + 0.45 · 400 = 80. A single extreme
		// voxel shifts that cut.
		auto unit = smoothedMem ? ImageProcessing::createFloat(*smoothedMem, ImageProcessing::UnitRange) : nullptr;
		auto vessels = unit ? ImageProcessing::createThresholded(*unit, p_threshold.value, ImageProcessing::KeepAbove) : nullptr;
		// A null from the read-back, the mapping or the thresholding falls through to this one
		// test.
		if (!vessels)
			return logVesselError("Not enough memory for the vessel label map");
		auto T = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(vessels)));
		T->setMatrix(firstFrame.matrix());
		m_output = std::make_unique<SharedImageSet>(T);
		m_output->setModality(Data::LABEL);
		task.incrementStep();
		setStatus(Success);
	}

	OwningDataList BrainVesselSegmentationAlgorithm::takeOutput()
	{
		OwningDataList list;
		// Without a result, or on a second call, the list comes back empty.
		if (m_output)
			list.add(std::move(m_output));
		return list;
	}
}
