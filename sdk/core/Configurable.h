#pragma once
// Base of everything that is set up from a `Properties` record: algorithms, graph builders,
// components. Parameters register themselves here so that the default `configure` and
// `configuration` read and write them by key, in registration order.

#include "sdk/core/Signal.h"

#include <string>
#include <vector>

namespace Quorvane
{
	class ParameterBase;
	class Properties;

	class Configurable
	{
	public:
		Configurable() = default;
		/// A copy starts without registered parameters: the copy's own parameter members
		/// register with it, never with the original.
		Configurable(const Configurable&);
		/// Keeps this object's own registrations.
		Configurable& operator=(const Configurable&);
		/// Detaches the parameters that are still registered.
		virtual ~Configurable();

		/// Reads every registered parameter from the record; a null record does nothing.
		virtual void configure(const Properties* properties);
		/// Writes every registered parameter into the record; a null record does nothing.
		virtual void configuration(Properties* properties) const;
		/// Sets every registered parameter back to its default.
		virtual void configureDefaults();

		/// Records the parameter (once) and becomes its owner; a parameter registered with
		/// another owner moves here.
		void registerParameter(ParameterBase* parameter);
		/// Forgets the parameter; its owner is cleared.
		void unregisterParameter(ParameterBase* parameter);
		/// The registered parameters in registration order.
		const std::vector<ParameterBase*>& parameters() const { return m_parameters; }
		/// The registered parameter of that name, or null.
		ParameterBase* parameter(const std::string& name) const;

		/// Emitted by owners after their settings have changed as a whole.
		Signal<> signalParametersChanged;

	private:
		std::vector<ParameterBase*> m_parameters;
	};
}
