// Chinese texts (Simplified characters) of the page scripts; the same groups and keys
// as texts/en.js. This variant goes to the de, zh_cn and zh_tw folders.

export const warning = {
  caption: '警告！',
  text: '测高动作使用吸嘴接触芯片产生的气压来检测高度，气压检测失败可能会造成设备损伤；请确保位置准确，并且料槽内有芯片；',
  emergency: '在检测过程中发现异常，请立即使用急停开关。',
  go: '我确认可以开始！',
  hold: '等一下，我再确认下。',
};

export const z_warning = {
  caption: '警告！',
  text: '测高动作使用吸嘴接触芯片产生的气压来检测高度，气压检测失败可能会造成设备损伤；请确保位置准确；',
  emergency: '在检测过程中发现异常，请立即使用急停开关。',
  go: '我确认可以开始！',
  hold: '等一下，我再确认下。',
};

export const index = {
  label: '进出料方式：',
};

export const about = {
  title: '关于软件',
};

export const project = {
  sentence: '请在此检查工程信息；工程绑定的数量可以用来控制自动烧录流程退出。',
};

export const session = {
  sentence: '请在此检查会话信息，会话的数量可以用来控制自动烧录流程退出。',
};
