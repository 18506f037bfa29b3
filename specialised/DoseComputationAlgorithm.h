#pragma once
// Dose map from a nuclear-medicine activity image with tissue-dependent kernels: a CT set is split
// into five tissue classes by Hounsfield ranges; for each class the activity is convolved on the
// GPU with that class's dose kernel (a MetaImage file of the kernels directory), restricted to the
// class's voxels, and the classes are summed into one float image on the activity's grid. The
// convolution and the sum work on the activity's true values as floats, whatever its element type.
// Activity voxels that are NaN or infinite add nothing (a warning counts them); an activity image
// with no finite voxel and kernels with non-finite weights are refused.

#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/Progress.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class DoseComputationAlgorithm : public Algorithm
	{
	public:
		/// One tissue class: its name (the kernel file's prefix) and Hounsfield range.
		struct Convolution
		{
			std::string name;
			double lower = 0.0;
			double upper = 0.0;
		};

		DoseComputationAlgorithm(SharedImageSet* ct, SharedImageSet* activity);
		~DoseComputationAlgorithm() override;

		/// Exactly one CT volume and exactly one NM volume among the list's image sets.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Key "kernelsDirectory".
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// One kernel file per class in class order: the first entry of the kernels directory (in
		/// case-insensitive name order) that starts with the class name (any case) and ends with
		/// ".mhd". Empty, with an error for the first class without one, when a class has none.
		std::vector<std::string> kernelPaths() const;

		/// Status 0 with the dose map as output; 1 (logged) on any failure, keeping an earlier output.
		void compute() override;
		OwningDataList takeOutput() override;

		const std::vector<Convolution>& tissueClasses() const { return m_classes; }

	private:
		void computeSteps();
		/// Adds the class's convolved activity (`activity`: the focused frame, non-finite values
		/// zeroed) to the accumulator; false (logged) on failure.
		/// A class's four steps (threshold, resampling, convolution, masked sum) advance `task`.
		bool addClass(const Convolution& tissue, const std::string& kernelPath, const SharedImage& activity,
					  std::vector<float>& accumulator, Progress::Task& task);
		static constexpr int stepsPerClass = 4;

		SharedImageSet* m_ct;
		SharedImageSet* m_activity;
		std::vector<Convolution> m_classes;
		std::string m_kernelsDirectory;
		double m_factor = 1.0;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
