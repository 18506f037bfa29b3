/*
 * Explains a refusal by going from direct comparison to trial. `whyInputsDoNotFit` reports the
 * first clause it finds: differing grids, differing frame counts, then three probes that pass
 * changed input lists to the descriptor's own test, and at last a plain listing of what was given.
 * An index stands for the same input in `data` and `cl.files`, and `cl.labelFiles` holds such
 * indices, so the data must be in the order of the files. The lists hold plain pointers; an image
 * made for a trial belongs to a local unique_ptr that has to outlive the test.
 */
#include "host/InputFit.h"

#include "host/LabelMapInput.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace Quorvane::Host
{
	namespace
	{
		bool isLabelFile(const CommandLine& cl, int i)
		{
			return std::find(cl.labelFiles.begin(), cl.labelFiles.end(), size_t(i)) != cl.labelFiles.end();
		}

		std::string named(const CommandLine& cl, int i)
		{
			return (isLabelFile(cl, i) ? "the label map '" : "'") + cl.files[size_t(i)] + "'";
		}

		// Null for data that is no image set and for a set without a focused frame (index -1), so
		// callers may dereference `get(-1)` once this returns a set.
		SharedImageSet* imageSet(const DataList& data, int i)
		{
			auto* set = dynamic_cast<SharedImageSet*>(data[i]);
			return set && set->get(-1) ? set : nullptr;
		}

		/// The first pair of inputs whose focused frames lie on different grids, measured against
		/// the earlier input that is no label map.
		std::string gridDifference(const CommandLine& cl, const DataList& data)
		{
			for (int i = 0; i < data.size(); ++i)
				for (int j = 0; j < data.size(); ++j)
				{
					const SharedImageSet* reference = imageSet(data, i);
					const SharedImageSet* other = imageSet(data, j);
					// Measures each pair once and never against a label map. With a label map at 0
					// and an image at 1, i = 0 is skipped and i = 1, j = 0 compares them; two
					// images are compared only with i before j, and two label maps not at all.
					if (i == j || !reference || !other || isLabelFile(cl, i) || (j < i && !isLabelFile(cl, j)))
						continue;
					if (std::string why = gridMismatch(*reference->get(-1), *other->get(-1)); !why.empty())
						return named(cl, j) + " does not lie on the grid of " + named(cl, i) + ": " + why +
							   placementAdvice(*reference->get(-1), cl.files[size_t(i)], *other->get(-1),
											   cl.files[size_t(j)]);
				}
			return {};
		}

		// Label maps count like images here, and inputs without an image are passed over. Only the
		// first differing pair is named.
		std::string frameCountDifference(const CommandLine& cl, const DataList& data)
		{
			for (int i = 0; i < data.size(); ++i)
				for (int j = i + 1; j < data.size(); ++j)
				{
					const SharedImageSet* a = imageSet(data, i);
					const SharedImageSet* b = imageSet(data, j);
					if (a && b && a->size() != b->size())
						return named(cl, i) + " holds " + std::to_string(a->size()) + " frame(s), " + named(cl, j) +
							   " " + std::to_string(b->size());
				}
			return {};
		}

		// Keeps the order of the remaining inputs and copies no image, only the pointers.
		DataList without(const DataList& data, int skipped)
		{
			DataList rest;
			for (int i = 0; i < data.size(); ++i)
				if (i != skipped)
					rest.add(data[i]);
			return rest;
		}

		/// An input that is too much: without it the inputs fit.
		std::string inputTooMany(const AlgorithmFactory::Descriptor& descriptor, const CommandLine& cl,
								 const DataList& data)
		{
			// A single input is not tried, as leaving it out would test an empty list.
			if (data.size() < 2)
				return {};
			// Goes from the last input to the first: if leaving out either input 1 or input 2 of
			// three would help, input 2 is named.
			for (int i = data.size() - 1; i >= 0; --i)
				if (descriptor.isCompatible(without(data, i)))
					return "it takes one input fewer: without " + named(cl, i) + " the inputs fit";
			return {};
		}

		/// A plain image that fits where --labels would make it a label map; the later inputs are
		/// tried first, as a label map is given after the image it lies on.
		std::string labelMapGivenAsImage(const AlgorithmFactory::Descriptor& descriptor, const CommandLine& cl,
										 const DataList& data)
		{
			for (int i = data.size() - 1; i >= 0; --i)
			{
				const SharedImageSet* set = imageSet(data, i);
				if (!set || isLabelFile(cl, i))
					continue;
				// `makeLabelMap` changes the set it is given, so it works on a clone and not on
				// the run's input.
				std::unique_ptr<SharedImageSet> asLabels = set->clone();
				std::string error;
				// The reason in `error` is dropped: an image that cannot become a label map is
				// simply no candidate.
				if (!asLabels || !makeLabelMap(*asLabels, error))
					continue;
				DataList reordered;
				// The label map takes the position of the image it replaces; the other inputs keep
				// theirs.
				for (int k = 0; k < data.size(); ++k)
					reordered.add(k == i ? asLabels.get() : data[k]);
				if (descriptor.isCompatible(reordered))
					return "'" + cl.files[size_t(i)] + "' fits as a label map: mark it with --labels";
			}
			return {};
		}

		/// A label map of zeros on the grid of every frame of `image`; null without the memory.
		std::unique_ptr<SharedImageSet> emptyLabelMapOn(const SharedImageSet& image)
		{
			auto labels = std::make_unique<SharedImageSet>();
			for (int f = 0; f < image.size(); ++f)
			{
				const ImageDescriptor frame = image.get(f)->descriptor();
				ImageDescriptor desc(PixelType::UByte, frame.dimensions());
				desc.setSpacing(frame.spacing, frame.isMetric);
				std::unique_ptr<MemImage> zeros = MemImage::zeros(desc);
				if (!zeros)
					return nullptr;
				// The frame's own matrix puts the zeros where the image frame lies; size and
				// spacing alone would not give the same grid.
				labels->add(std::make_shared<SharedImage>(std::move(zeros)), image.matrix(f));
			}
			labels->setModality(Data::LABEL);
			return labels;
		}

		/// A label map the inputs lack: with one on the first image's grid they fit.
		std::string labelMapMissing(const AlgorithmFactory::Descriptor& descriptor, const CommandLine& cl,
									const DataList& data)
		{
			for (int i = 0; i < data.size(); ++i)
			{
				const SharedImageSet* set = imageSet(data, i);
				if (!set || isLabelFile(cl, i))
					continue;
				std::unique_ptr<SharedImageSet> labels;
				try
				{
					// Lack of memory, whether thrown or returned as null, only ends this guess, so
					// the refusal still gets a message from `givenInputs`.
					labels = emptyLabelMapOn(*set);
				}
				catch (const std::bad_alloc&)
				{
					return {};
				}
				if (!labels)
					return {};
				// The label map is appended to a copy of the list, after all given inputs.
				DataList tried = data;
				tried.add(labels.get());
				if (descriptor.isCompatible(tried))
					return "it needs a label map on the grid of '" + cl.files[size_t(i)] + "' as well (--labels FILE)";
				// Only the first plain image is tried; later ones are not reached.
				return {};
			}
			return {};
		}

		/// What was given, when no change of the inputs makes them fit.
		std::string givenInputs(const CommandLine& cl, const DataList& data)
		{
			if (data.size() == 0)
				return "no input file was given";
			std::string given;
			for (int i = 0; i < data.size(); ++i)
			{
				const SharedImageSet* set = imageSet(data, i);
				// The default descriptor only fills the variable for an input without an image;
				// its text is not printed.
				const ImageDescriptor d = set ? set->get(-1)->descriptor() : ImageDescriptor();
				given += (given.empty() ? "" : "; ") + named(cl, i) +
						 (set ? " holds " + std::to_string(set->size()) + " frame(s) of " + d.toString() : " holds no image");
			}
			return "no input more, fewer or marked otherwise makes them fit; given: " + given;
		}
	}

	std::string placementAdvice(const SharedImage& first, const std::string& firstName, const SharedImage& second,
								const std::string& secondName)
	{
		// A PNG holds no units and no position: it is read with spacing 1 and centred on the
		// world's origin, which only an image placed just so shares.
		const bool firstPlaced = first.descriptor().isMetric, secondPlaced = second.descriptor().isMetric;
		// Advice needs exactly one frame with metric spacing and equal dimensions; two PNGs, two
		// placed images or different sizes get none.
		if (firstPlaced == secondPlaced || first.descriptor().dimensions() != second.descriptor().dimensions())
			return {};
		const SharedImage& unplaced = firstPlaced ? second : first;
		const std::string& unplacedName = firstPlaced ? secondName : firstName;
		const std::string& placedName = firstPlaced ? firstName : secondName;
		// The world position of pixel (0, 0, 0). Adding zero to it below turns a coordinate of -0
		// into 0 before it is printed.
		const Eigen::Vector3d corner = unplaced.pixelToWorld(Eigen::Vector3d::Zero());
		const Eigen::Vector3d spacing = unplaced.spacing();
		auto numbers = [](const Eigen::Vector3d& v, const char* separator)
		{ return String::number(v.x()) + separator + String::number(v.y()) + separator + String::number(v.z()); };
		return "; '" + unplacedName +
			   "' is a PNG, which holds no position of its own: it is placed centred on the world's origin (its "
			   "first pixel at (" +
			   numbers(corner + Eigen::Vector3d::Zero(), ", ") + "), its spacing " + numbers(spacing, " x ") + "); save '" + unplacedName +
			   "' in the format of '" + placedName + "' with the origin and spacing of '" + placedName +
			   "', or give both files as PNG";
	}

	std::string whyInputsDoNotFit(const AlgorithmFactory::Descriptor& descriptor, const CommandLine& cl,
								  const DataList& data)
	{
		// Both clauses are computed before the loop starts; a grid difference takes precedence
		// over a frame count difference.
		for (const auto& why : {gridDifference(cl, data), frameCountDifference(cl, data)})
			if (!why.empty())
				return why;
		// The probes call this test, so without one only the listing of the inputs is left.
		if (!descriptor.isCompatible)
			return givenInputs(cl, data);
		// The order decides which advice is given when several changes would help: leaving out an
		// input comes before marking one with --labels, and adding a label map comes last.
		for (auto* probe : {inputTooMany, labelMapGivenAsImage, labelMapMissing})
			if (std::string why = probe(descriptor, cl, data); !why.empty())
				return why;
		return givenInputs(cl, data);
	}
}
