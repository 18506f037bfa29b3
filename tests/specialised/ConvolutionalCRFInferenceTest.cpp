// Mean-field inference of the convolutional CRF on volumes large enough for the threaded passes:
// the weights made from exponential factors of one channel against the plain exponential of the
// distance (two channels, the second constant), and threaded runs against one thread.
#include "specialised/ConvolutionalCRFInference.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

using namespace Quorvane;

namespace
{
	constexpr int crfInferenceSize = 40;

	// A ball brighter than its surroundings with a ripple, and scores that favour it only weakly.
	struct CrfInferenceVolume
	{
		std::vector<float> image, twoChannels, unary;

		CrfInferenceVolume()
		{
			const int n = crfInferenceSize;
			for (int z = 0; z < n; ++z)
				for (int y = 0; y < n; ++y)
					for (int x = 0; x < n; ++x)
					{
						const bool inside = (x - 20) * (x - 20) + (y - 18) * (y - 18) + (z - 21) * (z - 21) < 100;
						const float value = float(inside) + 0.3f * float(std::sin(0.7 * x + 1.3 * y + 0.4 * z));
						const float p = 0.4f + 0.2f * float(inside) + 0.15f * float(std::cos(1.1 * x - 0.6 * y + 0.9 * z));
						image.push_back(value);
						twoChannels.insert(twoChannels.end(), {value, 0.0f});
						unary.insert(unary.end(), {1.0f - p, p});
					}
		}
	};

	std::vector<float> crfProbabilities(const std::vector<float>& image, int channels, const std::vector<float>& unary)
	{
		const int n = crfInferenceSize;
		ConvolutionalCRFSettings settings;
		settings.maxNumIter = 4;
		settings.convergenceThreshold = 0.0f;
		ConvolutionalCRFInference inference(ConvolutionalCRFGrid(n, n, n, 2, 3), channels, 2, settings, {0, 1, 1, 0});
		std::vector<float> q(unary.size());
		EXPECT_EQ(inference.run(image.data(), unary.data(), q.data(), nullptr, false), 4);
		return q;
	}
}

TEST(ConvolutionalCRFInference, FactoredWeightsMatchTheExponentialOfTheDistance)
{
	const CrfInferenceVolume volume;
	const auto factored = crfProbabilities(volume.image, 1, volume.unary);
	const auto direct = crfProbabilities(volume.twoChannels, 2, volume.unary);
	ASSERT_EQ(factored.size(), direct.size());
	double largest = 0.0;
	for (size_t i = 0; i < factored.size(); ++i)
		largest = std::max(largest, double(std::abs(factored[i] - direct[i])));
	EXPECT_LT(largest, 1e-5);
	// The CRF moved the probabilities away from the unaries' softmax.
	EXPECT_GT(std::abs(factored[2 * 20 * (crfInferenceSize * crfInferenceSize + crfInferenceSize + 1)] - 0.5f), 0.1f);
}

TEST(ConvolutionalCRFInferenceThreads, ThreadedRunsEqualOneThread)
{
	const CrfInferenceVolume volume;
	const int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	const auto one = crfProbabilities(volume.image, 1, volume.unary);
	omp_set_num_threads(std::max(threads, 4));
	const auto many = crfProbabilities(volume.image, 1, volume.unary);
	omp_set_num_threads(threads);
	// Every voxel sums its window in the same order whatever thread runs it.
	EXPECT_EQ(one, many);
}
