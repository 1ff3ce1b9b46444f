// The rate field: its text goes after "-f=" as it stands (empty: no
// option), and what zelk reads from it, and whether it takes that, are asked
// of zelk itself (rules.js). Above it, the machine's five rates as buttons
// that fill it in, and "another rate", which hands it to the keyboard.
import { elements, state } from './state.js';

const choices = [...elements.machine_rates.querySelectorAll('input[type="radio"]')];
const another = choices.find((choice) => choice.value === 'another');
const machine_rates = new Map(
  choices.filter((choice) => choice !== another).map((choice) => [choice.value, choice.closest('label').querySelector('.clock').textContent]),
);

for (const choice of choices) {
  choice.addEventListener('change', () => {
    if (choice === another) {
      elements.rate.focus();
      elements.rate.select();
      return;
    }
    elements.rate.value = choice.value;
    elements.rate.dispatchEvent(new Event('input'));
  });
}

// The button of the rate the field holds, as typed, or "another rate".
function show_choice() {
  const text = elements.rate.value.trim();
  (choices.find((choice) => choice.value === text) || another).checked = true;
}

// The field's text, the rate zelk reads from it and whether zelk takes it.
// Without zelk's rules (its module did not load) the page cannot tell: the
// rate is then null and left to the worker, which says why it cannot convert.
export function rate_field() {
  const text = elements.rate.value.trim();
  const { rules } = state;
  if (!rules) return { text, rate: null, taken: true };
  const option = text === '' ? '' : `-f=${text}`;
  return { text, rate: rules.read_rate(option), taken: rules.rate(option) !== 0 };
}

// The note beside the field: the machine's name for the rate, or how zelk
// reads what was typed.
export function describe_rate() {
  const note = elements.rate_name;
  const { rules } = state;
  const { text, rate, taken } = rate_field();
  show_choice();
  if (!rules) {
    delete note.dataset.refused;
    note.textContent = '';
    return;
  }
  note.dataset.refused = String(!taken);
  if (text === '') {
    note.textContent = `zelk's default, ${rate} Hz`;
  } else if (!taken) {
    note.textContent =
      `zelk reads this as ${rate} Hz, and takes only ${rules.min_rate()} to ${rules.max_rate()}: ` +
      'give the rate in hertz, in digits.';
  } else {
    const name = machine_rates.get(String(rate)) || 'not one of the machine\u2019s rates';
    note.textContent = text === String(rate) ? name : `zelk reads this as ${rate} Hz: ${name}`;
  }
}
